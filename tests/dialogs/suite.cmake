# The settings dialogs, offscreen.
set(suite_gui ON)
