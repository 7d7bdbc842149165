# The label widgets, offscreen.
set(suite_gui ON)
