set(suite_libs twtestbase twcore)
