#pragma once
// The terminal models kvsim can play. A model names its screen and the protocol it speaks, so a
// model of another family (with its own protocol and port) is one more row and one Terminal subclass.
#include <cstdint>
#include <optional>

namespace kvsim {

enum class Protocol { Ks740 };

struct TerminalModel {
    int code = 0;          // model number the terminal reports: 740, 760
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
        return std::nullopt;
    }
};

}  // namespace kvsim
