// The C runtime every generated shard carries, from shard_runtime/*.c,
// embedded into the generator when it is built (native/CMakeLists.txt).
#pragma once

namespace fennrel::mips2c {

// shard_runtime/fast_path.c, as text (null-terminated).
extern const char kShardFastPath[];

}  // namespace fennrel::mips2c
