# The FAT back end's suite needs the back end only, not the engine.
set(suite_libs twtestbase twfat)
