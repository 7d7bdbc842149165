# Runs the twdv program (and the desktop program, when built) on generated images and checks them with the peer
# tools.
set(suite_libs twtestbase twdrives twcore)
set(suite_deps twdv)
if(TWDV_GUI)
  list(APPEND suite_deps TwDaraVudade)
endif()
