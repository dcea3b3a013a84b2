/*
 * Moves the state text between a string and the host's IBStream, with one loop each way. Both
 * loops advance by the count that the stream reports, so a short read or write just takes another
 * round.
 */
#include "vst3/state_stream.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>

namespace kelmar::vst3
{

using namespace Steinberg;

std::string readStream(IBStream& stream)
{
    std::string text;
    std::array<char, kStateReadChunk> buffer;
    while (text.size() < kStateReadLimit)
    {
        int32 count = 0;
        const tresult result =
            stream.read(buffer.data(), static_cast<int32>(buffer.size()), &count);
        // count starts at 0, so a stream that never sets it ends the loop. The upper bound keeps
        // append inside the buffer.
        if (count < 1 || count > static_cast<int32>(buffer.size()))
        {
            break;
        }
        text.append(buffer.data(), static_cast<std::size_t>(count));
        if (result != kResultOk)
        {
            break;
        }
    }
    return text;
}

tresult writeStream(IBStream& stream, std::string_view text)
{
    constexpr std::size_t kMaxWrite = std::numeric_limits<int32>::max();
    std::size_t done = 0;
    while (done < text.size())
    {
        // The minimum is taken in size_t, so the cast to int32 cannot overflow.
        const auto ask = static_cast<int32>(std::min(text.size() - done, kMaxWrite));
        int32 written = 0;
        // IBStream takes a mutable pointer but only reads from it.
        const tresult result = stream.write(const_cast<char*>(text.data() + done), ask, &written);
        if (result != kResultOk)
        {
            return result;
        }
        if (written <= 0 || written > ask)
        {
            return kResultFalse;
        }
        done += static_cast<std::size_t>(written);
    }
    return kResultOk;
}

} // namespace kelmar::vst3
