// Reads the plug-in's saved chunk out of Ardour session files and checks it: a VST 3 preset
// container for the processor's class whose component state ("Comp") is the version 7 document.
// With several files the documents must be equal. Exit status 0 when all holds.
// With --restate, the component state in the one session file given is replaced by a document that
// the plug-in never saves by default (other settings, an editor size), so that a reload of the
// session shows whether the host handed the state to the plug-in and got it back.
// Usage: session_chunk_check SESSION.ardour... | session_chunk_check --restate SESSION.ardour
#include "engine/engine.h"
#include "vst3/class_ids.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace
{

// An empty result means the file could not be opened. A file that opens but holds nothing gives an
// empty string instead.
std::optional<std::string> readFile(const std::string& path)
{
    // Binary mode keeps line endings as they are, so the text that restate writes back differs
    // from the original only inside the chunk.
    std::ifstream file(path, std::ios::binary);
    if (!file)
    {
        return std::nullopt;
    }
    return std::string(std::istreambuf_iterator<char>(file), {});
}

constexpr std::string_view kAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Collects six bits per character and emits a byte once eight are waiting. For "QUI=" the values
// 16 and 20 make 1044, and 1044 >> 4 is 65, "A"; adding 8 leaves ten bits, whose next byte is 66,
// "B". The two bits left over are padding and are dropped.
std::optional<std::string> decodeBase64(std::string_view text)
{
    std::string out;
    std::uint32_t bits = 0;
    int count = 0;
    for (const char c : text)
    {
        // Line breaks and spaces are skipped because the chunk is cut straight out of the XML
        // text. Padding adds no bits, so it needs no handling of its own.
        if (c == '=' || c == '\n' || c == '\r' || c == ' ')
        {
            continue;
        }
        const std::size_t value = kAlphabet.find(c);
        if (value == std::string_view::npos)
        {
            return std::nullopt;
        }
        // Old bits run off the top of the unsigned value harmlessly, since at most the lowest 12
        // are still in use here.
        bits = (bits << 6) | static_cast<std::uint32_t>(value);
        count += 6;
        if (count >= 8)
        {
            count -= 8;
            out.push_back(static_cast<char>((bits >> count) & 0xFF));
        }
    }
    return out;
}

// The inverse of decodeBase64, written as one unbroken line. "AB" gives 16 and 20 with four bits
// left; those are shifted up by two to give 8, and one "=" completes "QUI=".
std::string encodeBase64(std::string_view bytes)
{
    std::string out;
    std::uint32_t bits = 0;
    int count = 0;
    for (const char c : bytes)
    {
        // Without the cast to unsigned char, a byte of 0x80 or above could be sign-extended and
        // overwrite the bits still waiting from the byte before.
        bits = (bits << 8) | static_cast<unsigned char>(c);
        count += 8;
        while (count >= 6)
        {
            count -= 6;
            out.push_back(kAlphabet[(bits >> count) & 0x3F]);
        }
    }
    if (count > 0)
    {
        out.push_back(kAlphabet[(bits << (6 - count)) & 0x3F]);
    }
    // The outer remainder matters when the length is already a multiple of four: 4 - 0 would
    // otherwise append four padding characters.
    out.append((4 - out.size() % 4) % 4, '=');
    return out;
}

// Returns nothing when the value would run past the end: in 48 bytes an int64 fits at 40 but not
// at 41. Testing the position first keeps the subtraction from wrapping around.
template <typename T>
std::optional<T> readLittle(std::string_view bytes, std::size_t at)
{
    if (at > bytes.size() || bytes.size() - at < sizeof(T))
    {
        return std::nullopt;
    }
    T value{};
    // Copying the bytes avoids a misaligned read, as values can lie at any offset. The copy uses
    // the machine's own byte order, as does appendLittle.
    std::memcpy(&value, bytes.data() + at, sizeof(T));
    return value;
}

template <typename T>
void appendLittle(std::string& bytes, T value)
{
    char raw[sizeof(T)];
    std::memcpy(raw, &value, sizeof(T));
    bytes.append(raw, sizeof(T));
}

// A preset container: header "VST3", version, 32 characters of class id, offset of the entry
// list; the list is "List", a count, and per entry an id, offset and size.
constexpr std::size_t kHeaderSize = 48;
// The 8-byte list offset fills bytes 40 to 47, so it ends exactly where the entry data begins in
// what serialize writes.
constexpr std::size_t kListOffsetAt = 40;

struct Container
{
    // Carried over unchanged from parseContainer to serialize, so a restated chunk keeps its
    // version and class id.
    std::string header; // the first 40 bytes: magic, version, class id
    std::vector<std::pair<std::string, std::string>> entries; // id, bytes
};

// Copies everything it needs out of the bytes, so the result stays valid after the decoded buffer
// is gone. On failure it returns nothing and puts the reason in error.
std::optional<Container> parseContainer(std::string_view bytes, std::string& error)
{
    if (bytes.substr(0, 4) != "VST3")
    {
        error = "the chunk is not a preset container";
        return std::nullopt;
    }
    // Room for the 32 hexadecimal characters of the class id and the terminating null that
    // toString writes.
    char expectedId[33] = {};
    kelmar::vst3::kProcessorClassId.toString(expectedId);
    if (bytes.substr(8, 32) != expectedId)
    {
        error = "the container names another class: " + std::string(bytes.substr(8, 32));
        return std::nullopt;
    }
    const auto listAt = readLittle<std::int64_t>(bytes, kListOffsetAt);
    if (!listAt || *listAt < 0 || bytes.substr(static_cast<std::size_t>(*listAt), 4) != "List")
    {
        error = "the container has no entry list";
        return std::nullopt;
    }
    Container container{std::string(bytes.substr(0, kListOffsetAt)), {}};
    auto at = static_cast<std::size_t>(*listAt) + 4;
    const auto count = readLittle<std::int32_t>(bytes, at);
    at += 4;
    // Each entry takes 20 bytes: the id at 0, the offset at 4 and the size at 12. A missing, zero
    // or negative count gives a container without entries, while a count larger than the list
    // fails at the first entry that cannot be read.
    for (std::int32_t i = 0; count && i < *count; ++i, at += 20)
    {
        const auto offset = readLittle<std::int64_t>(bytes, at + 4);
        const auto size = readLittle<std::int64_t>(bytes, at + 12);
        // The order matters: the sign tests make the casts meaningful, and the offset test keeps
        // the subtraction from wrapping. Comparing the size with the bytes that remain avoids a
        // sum of offset and size that could overflow.
        if (!offset || !size || *offset < 0 || *size < 0 ||
            static_cast<std::uint64_t>(*offset) > bytes.size() ||
            static_cast<std::uint64_t>(*size) > bytes.size() - static_cast<std::size_t>(*offset))
        {
            error = "the container's entry list is damaged";
            return std::nullopt;
        }
        container.entries.emplace_back(std::string(bytes.substr(at, 4)),
                                       std::string(bytes.substr(static_cast<std::size_t>(*offset),
                                                                static_cast<std::size_t>(*size))));
    }
    return container;
}

// Lays the entries end to end after the header and puts the list last, computing all offsets
// afresh, so an entry may change its length. Entries of 100 and 20 bytes start at 48 and 148, and
// the list at 168.
std::string serialize(const Container& container)
{
    std::string data;
    std::string list = "List";
    appendLittle(list, static_cast<std::int32_t>(container.entries.size()));
    for (const auto& [id, bytes] : container.entries)
    {
        list += id;
        // Must come before the entry's bytes are appended, because the current length of data is
        // where this entry starts.
        appendLittle(list, static_cast<std::int64_t>(kHeaderSize + data.size()));
        appendLittle(list, static_cast<std::int64_t>(bytes.size()));
        data += bytes;
    }
    std::string out = container.header;
    appendLittle(out, static_cast<std::int64_t>(kHeaderSize + data.size()));
    return out + data + list;
}

// Points into the container, so restate can replace the state in place. The pointer holds only
// while the container lives and its entries are not added to or removed.
std::string* componentState(Container& container)
{
    for (auto& [id, bytes] : container.entries)
    {
        if (id == "Comp")
        {
            return &bytes;
        }
    }
    return nullptr;
}

// The session file's text and where its plug-in chunk's base64 text lies in it.
struct Session
{
    std::string text;
    // The range covers the base64 text without its tags: chunkBegin is the first character after
    // the opening tag, chunkEnd the "<" of the closing one.
    std::size_t chunkBegin = 0;
    std::size_t chunkEnd = 0;
};

std::optional<Session> readSession(const std::string& path, std::string& error)
{
    std::optional<std::string> text = readFile(path);
    if (!text)
    {
        error = "cannot read the session file";
        return std::nullopt;
    }
    // Each search starts where the previous one matched, so the chunk is the first one after the
    // first "<vst3 " tag. A failed search passes npos on, which makes the later searches fail too,
    // so one test afterwards covers all three.
    const std::size_t plugin = text->find("<vst3 ");
    const std::size_t begin = text->find("<chunk>", plugin);
    const std::size_t end = text->find("</chunk>", begin);
    if (plugin == std::string::npos || begin == std::string::npos || end == std::string::npos)
    {
        error = "the session holds no VST 3 chunk";
        return std::nullopt;
    }
    // Seven is the length of "<chunk>".
    return Session{std::move(*text), begin + 7, end};
}

std::optional<Container> sessionContainer(const Session& session, std::string& error)
{
    const std::optional<std::string> bytes =
        decodeBase64(std::string_view(session.text)
                         .substr(session.chunkBegin, session.chunkEnd - session.chunkBegin));
    if (!bytes)
    {
        error = "the chunk is not base64";
        return std::nullopt;
    }
    return parseContainer(*bytes, error);
}

// Whichever step fails first leaves its reason in error, and the later steps are skipped. The
// state is returned as a copy because the container ends with this function.
std::optional<std::string> savedDocument(const std::string& path, std::string& error)
{
    const std::optional<Session> session = readSession(path, error);
    std::optional<Container> container;
    if (session)
    {
        container = sessionContainer(*session, error);
    }
    if (!container)
    {
        return std::nullopt;
    }
    if (const std::string* state = componentState(*container))
    {
        return *state;
    }
    error = "the container has no component state";
    return std::nullopt;
}

bool isVersion7Document(const std::string& text, std::string& error)
{
    // With exceptions turned off, text that is not JSON yields a discarded value, which is not an
    // object and so fails the next test.
    const nlohmann::json document = nlohmann::json::parse(text, nullptr, false);
    // The contains test must come first: reading a missing key from a const document is undefined
    // behaviour.
    if (!document.is_object() || !document.contains("version") || document["version"] != 7)
    {
        error = "the state is not a version 7 document";
        return false;
    }
    if (!document.contains("settings") || !document["settings"].is_object() ||
        document["settings"].size() != 29)
    {
        error = "the state does not hold the 29 settings";
        return false;
    }
    return true;
}

// A state that differs from the defaults in settings and editor size, in the plug-in's own words.
std::string changedState()
{
    // Taking the document from an engine keeps it in the format that the engine itself writes.
    kelmar::engine::Engine engine;
    engine.setSetting(kelmar::engine::SettingId::meter, 1);
    engine.setSetting(kelmar::engine::SettingId::verticalScale, -12);
    engine.setEditorSize(kelmar::engine::SavedEditorSize{1300, 720});
    return engine.saveState();
}

// Changes the session file in place and returns the exit status. All reading, decoding and
// checking comes before the file is opened for writing, so a failure there leaves it untouched.
int restate(const std::string& path)
{
    std::string error;
    std::optional<Session> session = readSession(path, error);
    std::optional<Container> container;
    if (session)
    {
        container = sessionContainer(*session, error);
    }
    std::string* state = container ? componentState(*container) : nullptr;
    if (state == nullptr)
    {
        // An empty error here means the container was parsed but has no "Comp" entry, since
        // componentState reports no reason itself.
        std::cerr << path << ": " << (error.empty() ? "no component state" : error) << '\n';
        return 1;
    }
    const std::string changed = changedState();
    // Restating twice is refused: if the state were already the changed one, a reload could not
    // show that the host had passed on anything new.
    if (changed == *state)
    {
        std::cerr << path << ": the session already holds the changed state\n";
        return 1;
    }
    *state = changed;
    // The new text may differ in length, so chunkEnd no longer fits the text after this.
    session->text.replace(session->chunkBegin, session->chunkEnd - session->chunkBegin,
                          encodeBase64(serialize(*container)));
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file << session->text;
    // Flushing forces buffered text out now, so that a write error shows in the exit status
    // instead of being lost when the stream is destroyed.
    if (!file.flush())
    {
        std::cerr << path << ": cannot write the session file\n";
        return 1;
    }
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 3 && std::string_view(argv[1]) == "--restate")
    {
        return restate(argv[2]);
    }
    std::vector<std::string> documents;
    for (int i = 1; i < argc; ++i)
    {
        std::string error;
        const std::optional<std::string> document = savedDocument(argv[i], error);
        // A document that was read but rejected is printed after the reason; when none was read,
        // value_or prints an empty line.
        if (!document || !isVersion7Document(*document, error))
        {
            std::cerr << argv[i] << ": " << error << '\n' << document.value_or("") << '\n';
            return 1;
        }
        documents.push_back(*document);
    }
    // Reached only when no file was named, since a file that fails has already ended the run with
    // status 1.
    if (documents.empty())
    {
        std::cerr << "usage: session_chunk_check SESSION.ardour... | session_chunk_check "
                     "--restate SESSION.ardour\n";
        return 2;
    }
    // The comparison is byte for byte, so even a different key order or spacing counts as a
    // change. A single file is compared with itself and passes.
    for (const std::string& document : documents)
    {
        if (document != documents.front())
        {
            std::cerr << "the state changed across the reload:\n"
                      << documents.front() << "\n---\n"
                      << document << '\n';
            return 1;
        }
    }
    return 0;
}
