# The integer list needs the engine library only, not the engine fixture.
set(suite_libs twtestbase twcore)
