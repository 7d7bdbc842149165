# The volume guard needs the platform layer only.
set(suite_libs twtestbase)
