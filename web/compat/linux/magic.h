// The one file-system magic number the WAV writer asks for (wavio/detail/
// atomic_output.cpp tells a name under /proc from a file), which Emscripten's
// C library does not ship; the value is Linux's. The page's in-memory file
// system is never /proc.
#pragma once
#define PROC_SUPER_MAGIC 0x9fa0
