# The suite carries the version note; the probe, built without it, shows the texts of a file that has none.
set(suite_libs twtestbase twcore twversionnote)
add_executable(twversion_probe ${CMAKE_SOURCE_DIR}/tests/version/probe/VersionProbe.cpp)
target_link_libraries(twversion_probe PRIVATE twcore)
set(suite_deps twversion_probe twdv)
