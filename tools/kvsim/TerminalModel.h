#pragma once
// The terminal models kvsim can play. A model names its screen and the protocol it speaks, so a
// model of another family (with its own protocol and port) is one more row and one Terminal subclass.
#include <cstdint>
#include <optional>

namespace kvsim {

enum class Protocol { Ks740, Ks710 };

struct TerminalModel
{
    int code = 0; // model number the terminal reports: 740, 760; 710, 720, 730, 750, 770
    int width = 0;
    int height = 0;
    Protocol protocol = Protocol::Ks740;
    std::uint16_t defaultPort = 0;

    static std::optional<TerminalModel> byCode(int code)
    {
        if (code == 740)
            return TerminalModel{740, 320, 240, Protocol::Ks740, 16510};
        if (code == 760)
            return TerminalModel{760, 480, 272, Protocol::Ks740, 16510};
        // KV710/720/730: two text lines of 20 characters, drawn 160 x 40; KV750/KV760: 128 x 64 graphic.
        if (code == 710 || code == 720 || code == 730)
            return TerminalModel{code, 160, 40, Protocol::Ks710, 16511};
        if (code == 750 || code == 770)
            return TerminalModel{code, 128, 64, Protocol::Ks710, 16511};
        return std::nullopt;
    }
};

} // namespace kvsim
