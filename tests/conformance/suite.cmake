# The conformance suite needs the back ends, not the engine.
set(suite_libs twtestbase twfat twntfs)
