// Reads the plug-in's saved chunk out of Ardour session files and checks it: a VST 3 preset
// container for the processor's class whose component state ("Comp") is the version 7 document.
// With several files the documents must be equal. Exit status 0 when all holds.
// Usage: session_chunk_check SESSION.ardour...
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
#include <vector>

namespace
{

std::optional<std::string> readFile(const char* path)
{
    std::ifstream file(path, std::ios::binary);
    if (!file)
    {
        return std::nullopt;
    }
    return std::string(std::istreambuf_iterator<char>(file), {});
}

std::optional<std::string> decodeBase64(std::string_view text)
{
    constexpr std::string_view kAlphabet =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    std::uint32_t bits = 0;
    int count = 0;
    for (const char c : text)
    {
        if (c == '=' || c == '\n' || c == '\r' || c == ' ')
        {
            continue;
        }
        const std::size_t value = kAlphabet.find(c);
        if (value == std::string_view::npos)
        {
            return std::nullopt;
        }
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

template <typename T>
std::optional<T> readLittle(std::string_view bytes, std::size_t at)
{
    if (at > bytes.size() || bytes.size() - at < sizeof(T))
    {
        return std::nullopt;
    }
    T value{};
    std::memcpy(&value, bytes.data() + at, sizeof(T));
    return value;
}

// The "Comp" entry of a preset container: header "VST3", version, 32 characters of class id,
// offset of the entry list; the list is "List", a count, and per entry an id, offset and size.
std::optional<std::string> componentState(std::string_view container, std::string& error)
{
    if (container.substr(0, 4) != "VST3")
    {
        error = "the chunk is not a preset container";
        return std::nullopt;
    }
    char expectedId[33] = {};
    kelmar::vst3::kProcessorClassId.toString(expectedId);
    if (container.substr(8, 32) != expectedId)
    {
        error = "the container names another class: " + std::string(container.substr(8, 32));
        return std::nullopt;
    }
    const auto listAt = readLittle<std::int64_t>(container, 40);
    if (!listAt || *listAt < 0 || container.substr(static_cast<std::size_t>(*listAt), 4) != "List")
    {
        error = "the container has no entry list";
        return std::nullopt;
    }
    auto at = static_cast<std::size_t>(*listAt) + 4;
    const auto count = readLittle<std::int32_t>(container, at);
    at += 4;
    for (std::int32_t i = 0; count && i < *count; ++i, at += 20)
    {
        const auto offset = readLittle<std::int64_t>(container, at + 4);
        const auto size = readLittle<std::int64_t>(container, at + 12);
        if (!offset || !size || *offset < 0 || *size < 0 ||
            static_cast<std::uint64_t>(*offset + *size) > container.size())
        {
            break;
        }
        if (container.substr(at, 4) == "Comp")
        {
            return std::string(container.substr(static_cast<std::size_t>(*offset),
                                                static_cast<std::size_t>(*size)));
        }
    }
    error = "the container has no component state";
    return std::nullopt;
}

std::optional<std::string> savedDocument(const char* path, std::string& error)
{
    const std::optional<std::string> session = readFile(path);
    if (!session)
    {
        error = "cannot read the session file";
        return std::nullopt;
    }
    const std::size_t plugin = session->find("<vst3 ");
    const std::size_t begin = session->find("<chunk>", plugin);
    const std::size_t end = session->find("</chunk>", begin);
    if (plugin == std::string::npos || begin == std::string::npos || end == std::string::npos)
    {
        error = "the session holds no VST 3 chunk";
        return std::nullopt;
    }
    const std::optional<std::string> container =
        decodeBase64(std::string_view(*session).substr(begin + 7, end - begin - 7));
    if (!container)
    {
        error = "the chunk is not base64";
        return std::nullopt;
    }
    return componentState(*container, error);
}

bool isVersion7Document(const std::string& text, std::string& error)
{
    const nlohmann::json document = nlohmann::json::parse(text, nullptr, false);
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

} // namespace

int main(int argc, char** argv)
{
    std::vector<std::string> documents;
    for (int i = 1; i < argc; ++i)
    {
        std::string error;
        const std::optional<std::string> document = savedDocument(argv[i], error);
        if (!document || !isVersion7Document(*document, error))
        {
            std::cerr << argv[i] << ": " << error << '\n' << document.value_or("") << '\n';
            return 1;
        }
        documents.push_back(*document);
    }
    if (documents.empty())
    {
        std::cerr << "usage: session_chunk_check SESSION.ardour...\n";
        return 2;
    }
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
