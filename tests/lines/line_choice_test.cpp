// What FLX_COMn=... asks for: the kinds of line, the default of each port,
// device paths and TCP addresses, and what is refused.
#include <gtest/gtest.h>

#include "linux_io/host_ports.h"

namespace {

using host::com_ports;
using host::line_kind;

TEST(LineChoice, EachValueNamesItsLine) {
    struct choice_case {
        int port;  // 0 = COM1
        const char* value;
        line_kind kind;
        const char* where;
        const char* host;
        const char* tcp_port;
    };
    const choice_case cases[] = {
        {1, "", line_kind::sim, "", "", ""},
        {0, "", line_kind::unplugged, "", "", ""},
        {2, "", line_kind::unplugged, "", "", ""},
        {3, "", line_kind::unplugged, "", "", ""},
        {1, "none", line_kind::unplugged, "", "", ""},
        {1, "absent", line_kind::absent, "", "", ""},
        {0, "sim", line_kind::sim, "", "", ""},
        {1, "/dev/ttyUSB0", line_kind::device, "/dev/ttyUSB0", "", ""},
        {3, "./ttyV0", line_kind::device, "./ttyV0", "", ""},
        {1, "tcp:127.0.0.1:2323", line_kind::tcp, "127.0.0.1:2323", "127.0.0.1", "2323"},
        {1, "tcp:modem.lan:7", line_kind::tcp, "modem.lan:7", "modem.lan", "7"},
        {1, "tcp:[::1]:65535", line_kind::tcp, "[::1]:65535", "::1", "65535"},
    };
    for (const choice_case& c : cases) {
        SCOPED_TRACE(std::string(com_ports[c.port].name) + "=" + c.value);
        host::line_choice got;
        std::string error;
        ASSERT_TRUE(host::parse_line_choice(com_ports[c.port], c.value, got, error)) << error;
        EXPECT_EQ(got.kind, c.kind);
        EXPECT_EQ(got.where, c.where);
        EXPECT_EQ(got.tcp.host, c.host);
        EXPECT_EQ(got.tcp.port, c.tcp_port);
        EXPECT_EQ(host::is_real(got.kind), c.kind == line_kind::device || c.kind == line_kind::tcp);
    }
}

TEST(LineChoice, ValuesThatNameNoLineAreRefusedWithWhatCanBe) {
    struct refused_case {
        const char* value;
        const char* says;
    };
    const refused_case cases[] = {
        {"tcp", "\"sim\""},
        {"modem", "a serial device (/dev/ttyUSB0) or tcp:host:port"},
        {"tcp:127.0.0.1", "tcp:host:port"},
        {"tcp::2323", "no host"},
        {"tcp:host:", "from 1 to 65535"},
        {"tcp:host:0", "from 1 to 65535"},
        {"tcp:host:65536", "from 1 to 65535"},
        {"tcp:host:23x", "from 1 to 65535"},
        {"tcp:[::1]2323", "[address]:port"},
    };
    for (const refused_case& c : cases) {
        SCOPED_TRACE(c.value);
        host::line_choice got;
        std::string error;
        EXPECT_FALSE(host::parse_line_choice(com_ports[1], c.value, got, error));
        EXPECT_NE(error.find(c.says), std::string::npos) << error;
    }
}

TEST(LineChoice, PortsSitAtTheirUsualBasesAndIrqs) {
    EXPECT_EQ(com_ports[0].base, 0x3F8);
    EXPECT_EQ(com_ports[0].irq, 4);
    EXPECT_EQ(com_ports[1].base, 0x2F8);
    EXPECT_EQ(com_ports[1].irq, 3);
    EXPECT_EQ(com_ports[2].base, 0x3E8);
    EXPECT_EQ(com_ports[2].irq, 4);
    EXPECT_EQ(com_ports[3].base, 0x2E8);
    EXPECT_EQ(com_ports[3].irq, 3);
}

}  // namespace
