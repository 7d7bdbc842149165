# Runs the twdv program on generated images and checks them with the peer tools.
set(suite_libs twtestbase twdrives twcore)
set(suite_deps twdv)
