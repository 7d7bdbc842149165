# The desktop program's windows, offscreen.
set(suite_gui ON)
