# The NTFS back end's suite; it links the engine for the analysis of generated images.
set(suite_libs twtestengine)
