# The settings store needs the platform layer only, not the engine.
set(suite_libs twtestbase twsettings)
