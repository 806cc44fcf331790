/* The shared library is assembled from the static halves; this file gives the link step a source. */
