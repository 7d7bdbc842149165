# Runs the twdv program and the image generators.
set(suite_libs twtestbase twdrives twcore)
set(suite_deps twdv gen_ntfs_image gen_fat_image)
