# Runs twdv with a stand-in for systemctl first in PATH.
set(suite_libs twtestbase)
set(suite_deps twdv)
