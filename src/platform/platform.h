// Platform services that differ between Android and a Linux host. One implementation file per
// platform is chosen by the build (platform_android.cc, platform_host.cc).
#pragma once

namespace zeb::platform {

// Directory that receives the debug dumps, ending in '/'. "/sdcard/" on Android; on a Linux host
// the value of ZEB_DUMP_DIR (read at every call), "/sdcard/" when unset. Never created here.
const char* dumpDirectory();

// Value of "sys.zeb.refocus.device" when the property is unset: "gpu" on Android, where only a
// GPU is worth running the blur on, "any" on a Linux host, whose OpenCL device is often the CPU.
const char* defaultOpenClDevice();

// Called before every debug line that the debug switch lets through.
void prepareDebugLine();

}  // namespace zeb::platform
