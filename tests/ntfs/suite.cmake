# The NTFS back end's own suite: the back end and the peer tools, no engine.
set(suite_libs twtestbase twntfs)
