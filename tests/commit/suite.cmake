set(suite_libs twtestbase)
