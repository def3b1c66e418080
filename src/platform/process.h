// Readying the process for a run, as each platform must.
#ifndef KV2PELMO_PLATFORM_PROCESS_H_
#define KV2PELMO_PLATFORM_PROCESS_H_

namespace kv2pelmo {

/// Readies the process for a run. On Linux a file-size limit fails a write instead of ending the
/// process, and closed standard descriptors are opened on the null device, for no file of the run
/// to take. Returns false when standard output was closed, or on Windows cannot be written.
bool PrepareProcess();

}  // namespace kv2pelmo

#endif  // KV2PELMO_PLATFORM_PROCESS_H_
