# The suite carries the version note, so that the body reads using=1.16.
set(suite_libs twtestbase twcore twversionnote)
