# Runs the twdv program and the image generators; the end of a job runs in-process on a simulated volume.
set(suite_libs twtestbase twfrontend)
set(suite_deps twdv gen_ntfs_image gen_fat_image)
list(APPEND suite_sources ${CMAKE_SOURCE_DIR}/src/cli/TCliJob.cpp)
