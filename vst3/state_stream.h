// Reading and writing the component state through the host's IBStream: the whole text in as few
// calls as the stream allows, with the stream's own failures passed on. Host thread only.
#pragma once

#include <pluginterfaces/base/ibstream.h>

#include <cstddef>
#include <string>
#include <string_view>

namespace kelmar::vst3
{

// The stream's bytes in reads of up to kStateReadChunk, until a read fails, reads nothing or
// claims more than it was asked for, or the text reaches kStateReadLimit (the read that crosses
// the limit is kept whole). Bytes that come with a failing result are kept: some streams report
// their end that way on the read that delivers the last bytes. Throws std::bad_alloc.
std::string readStream(Steinberg::IBStream& stream);

// Writes all of text in writes of at most INT32_MAX bytes. kResultOk when all is written; the
// stream's own result when a write fails; kResultFalse for a written count of 0 or less or one
// larger than asked.
Steinberg::tresult writeStream(Steinberg::IBStream& stream, std::string_view text);

inline constexpr std::size_t kStateReadChunk = 4096;
inline constexpr std::size_t kStateReadLimit = 1048576;

} // namespace kelmar::vst3
