// The event stream of one flx run (FLX_EVENTS) against the schema of
// docs/events.md: every event of a few runs, and every example of the
// document, has the fields the table names with their types and no other;
// the runs together show every kind of event the table has.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <thread>

#include "json_lines.h"
#include "run_flx.h"

namespace {

// One row of the table, with type as the word written there, which check compares with what the
// JSON value is. A field that is not always there may be absent, but when present it must still
// have its type.
struct field_rule {
    std::string type;
    bool always = false;
};
using schema = std::map<std::string, std::map<std::string, field_rule>>;
using flxtest::read_file;

// Read at run time from the source tree, so the tests hold the document as it stands, not a copy
// of it.
std::string docs() { return read_file(std::string(FLX_SOURCE_DIR) + "/docs/events.md"); }

// Strips spaces only; a tab or carriage return beside a cell would stay in the name and make it
// another key.
std::string trim(std::string s) {
    while (!s.empty() && s.front() == ' ') s.erase(0, 1);
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
}

// The rows "| event | field | type | always | meaning |" of the table.
schema schema_of_docs() {
    schema out;
    std::istringstream in(docs());
    std::string row;
    while (std::getline(in, row)) {
        // A separator row passes this filter only if a space follows its first bar, so it has to
        // start "|-" or it would become an event of its own.
        if (row.rfind("| ", 0) != 0) continue;
        std::vector<std::string> cells;
        // Without its leading bar the row splits straight into cells: "| end | exit | integer |
        // yes | text |" gives end, exit, integer, yes, text. A bar inside the meaning only adds
        // cells after the fourth, which are not read.
        std::stringstream cs(row.substr(1));
        std::string cell;
        while (std::getline(cs, cell, '|')) cells.push_back(trim(cell));
        if (cells.size() < 4 || cells[0] == "Event") continue;
        // The event name must stand in each row, as nothing is carried down from the row above. A
        // second row for the same event and field replaces the first.
        out[cells[0]][cells[1]] = {cells[2], cells[3] == "yes"};
    }
    return out;
}

// What is wrong with `line` against the schema, or empty.
std::string check(const schema& s, const std::string& line) {
    // The first fault found is returned with the line itself, so a failed comparison with "" shows
    // the event at once.
    std::string why;
    auto o = many::parse_json_object(line, &why);
    if (!o) return "not a JSON object (" + why + "): " + line;
    std::string kind = many::text_of(*o, "event");
    auto rules = s.find(kind);
    if (rules == s.end()) return "an event the schema lacks: " + line;
    // These two belong to every event, so they are required here whatever the kind, and the loop
    // below passes over them; the table need not list them.
    for (const char* common : {"t", "wall"}) {
        if (!o->contains(common) || !o->at(common).is_number())
            return std::string("no number ") + common + ": " + line;
    }
    // First direction: whatever the event carries must be in the table for its kind. The loop
    // after this one takes the other direction, from the table to the event.
    for (const auto& [key, v] : o->items()) {
        if (key == "event" || key == "t" || key == "wall") continue;
        auto r = rules->second.find(key);
        if (r == rules->second.end()) return "field " + key + " is not in the schema: " + line;
        const std::string& t = r->second.type;
        // A type word in the table other than these five leaves ok false, so a misspelt type fails
        // the field and does not let it through unchecked.
        bool ok = (t == "string" && v.is_string()) || (t == "boolean" && v.is_boolean()) ||
                  (t == "object" && v.is_object()) || (t == "number" && v.is_number()) ||
                  (t == "integer" && v.is_number_integer());
        if (!ok) return "field " + key + " is not a " + t + ": " + line;
    }
    for (const auto& [key, r] : rules->second) {
        if (r.always && !o->count(key)) return "no field " + key + ": " + line;
    }
    return {};
}

// Empty lines are dropped and a last line without a newline is kept, so the size of the result can
// be used as the number of events.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) {
        if (!l.empty()) out.push_back(l);
    }
    return out;
}

// Takes env by value because it adds FLX_EVENTS to it. The exit code is not looked at, since
// several callers want the stream of a run that fails; a test that needs the code or the error
// output calls run_flx itself.
std::string events_of_run(const std::vector<std::string>& args, std::map<std::string, std::string> env,
                          const std::string& config = "") {
    std::string dir = flxtest::make_temp_dir();
    if (!config.empty()) std::ofstream(dir + "/nvk.cfg") << config;
    env["FLX_EVENTS"] = dir + "/events.jsonl";
    flxtest::run_flx(args, "", flxtest::flx_binary(), dir, env);
    return read_file(dir + "/events.jsonl");
}

TEST(ManyEvents, DocsTableNamesEveryKind) {
    schema s = schema_of_docs();
    // Written out by hand because the coverage loops of the other tests go over the schema itself,
    // and would not miss a kind whose rows had vanished from the table.
    for (const char* kind : {"start", "stage", "progress", "status", "xoff", "line-lost", "message", "end"})
        EXPECT_TRUE(s.count(kind)) << kind;
}

TEST(ManyEvents, DocsExamplesHoldToTheSchema) {
    schema s = schema_of_docs();
    std::string text = docs();
    std::size_t block = text.find("## Examples");
    ASSERT_NE(block, std::string::npos);
    std::set<std::string> kinds;
    for (const std::string& l : lines_of(text.substr(block))) {
        // Prose and fences are passed over by their first character, so an example has to start at
        // the left margin to be checked.
        if (l.rfind("{", 0) != 0) continue;
        EXPECT_EQ(check(s, l), "");
        kinds.insert(many::text_of(*many::parse_json_object(l), "event"));
    }
    for (const auto& [kind, rules] : s) EXPECT_TRUE(kinds.count(kind)) << "no example of " << kind;
}

// A peer on loopback that takes the connection and closes it after a few bytes.
struct closing_peer {
    // The constructor returns with the socket already listening, so a run may connect at once even
    // if the thread has not reached accept. The thread uses this object's members, so the object
    // must stay where it was made.
    int listener = -1, port = 0;
    std::thread t;
    closing_peer() {
        listener = ::socket(AF_INET, SOCK_STREAM, 0);
        // The zeroed port asks the system for a free one, which getsockname reads back below;
        // parallel tests do not collide on a fixed number.
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(listener, 1);
        socklen_t n = sizeof a;
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &n);
        port = ntohs(a.sin_port);
        t = std::thread([this] {
            int fd = ::accept(listener, nullptr, nullptr);
            char buf[16];
            std::size_t got = 0;
            // A read may bring fewer bytes than asked or up to 16, so the count is summed: reads
            // of 1, 3 and 6 end the loop at 10. End of stream or an error ends it early.
            while (got < 10) {
                ssize_t r = ::read(fd, buf, sizeof buf);
                if (r <= 0) break;
                got += static_cast<std::size_t>(r);
            }
            ::close(fd);
        });
    }
    // Joined first because the thread still uses the listener. The join waits for accept to
    // return, so each peer needs a run that connects to it.
    ~closing_peer() {
        t.join();
        ::close(listener);
    }
};

TEST(ManyEvents, RunsHoldToTheSchemaAndShowEveryKind) {
    schema s = schema_of_docs();
    // The streams are simply joined, which relies on each ending in a newline; otherwise the last
    // event of one run and the first of the next would be read as one line.
    std::string all;
    all += events_of_run({"/p", "/b=115200"}, {}, "AT&F\r\n");
    all += events_of_run({"/p", "/q"}, {{"FLX_MODEM", "no-ack"}});
    all += events_of_run({"/p", "/q", "/b=115200"}, {{"FLX_MODEM", "xoff-held"}});
    all += events_of_run({"/p", "/q"}, {{"FLX_MODEM", "id-platform"}});
    all += events_of_run({"/p", "/q"}, {{"FLX_COM2", "sim:no-such-fault"}});
    {
        closing_peer peer;
        all += events_of_run({"/p", "/q"}, {{"FLX_COM2", "tcp:127.0.0.1:" + std::to_string(peer.port)},
                                            {"FLX_TIME_LIMIT", "2"}});
    }
    std::set<std::string> kinds;
    for (const std::string& l : lines_of(all)) {
        EXPECT_EQ(check(s, l), "");
        // A line that does not parse has already been reported by check, so here it only adds no
        // kind.
        if (auto o = many::parse_json_object(l)) kinds.insert(many::text_of(*o, "event"));
    }
    for (const auto& [kind, rules] : s) EXPECT_TRUE(kinds.count(kind)) << "no run showed " << kind;
}

// A line lost is told once, with the wire trace on or off (the trace's own
// wrapper around the line must not hide the loss).
class ManyEventsLost : public ::testing::TestWithParam<bool> {};

TEST_P(ManyEventsLost, ALostLineIsToldOnce) {
    closing_peer peer;
    std::string dir = flxtest::make_temp_dir();
    std::map<std::string, std::string> env{{"FLX_COM2", "tcp:127.0.0.1:" + std::to_string(peer.port)},
                                           {"FLX_TIME_LIMIT", "2"}};
    if (GetParam()) env["FLX_TRACE"] = dir + "/trace.txt";
    std::vector<many::json_object> lost;
    for (const std::string& l : lines_of(events_of_run({"/p", "/q"}, env))) {
        auto o = many::parse_json_object(l);
        if (o && many::text_of(*o, "event") == "line-lost") lost.push_back(*o);
    }
    // Fatal, because the checks below index the first element.
    ASSERT_EQ(lost.size(), 1u);
    EXPECT_EQ(many::text_of(lost[0], "port"), "COM2");
    // The peer never writes an answer, so the run cannot get beyond its first handshake before the
    // line closes.
    EXPECT_EQ(many::text_of(lost[0], "stage"), "handshake");
    if (GetParam()) {
        EXPECT_NE(read_file(dir + "/trace.txt").find(" lost "), std::string::npos);
    }
}

INSTANTIATE_TEST_SUITE_P(Trace, ManyEventsLost, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Traced" : "Untraced"; });

// What the stream tells of a clean download and of faults, in order.
TEST(ManyEvents, TellsStagesStatusesAndTheEnd) {
    std::vector<many::json_object> ev;
    for (const std::string& l : lines_of(events_of_run({"/p", "/b=115200"}, {}, "AT&F\r\n")))
        ev.push_back(*many::parse_json_object(l));
    ASSERT_GE(ev.size(), 3u);
    EXPECT_EQ(many::text_of(ev.front(), "event"), "start");
    EXPECT_EQ(many::text_of(ev.back(), "event"), "end");
    std::vector<std::string> stages;
    std::vector<int> statuses;
    double last_t = 0;
    int code_progress = 0;
    for (const auto& e : ev) {
        EXPECT_GE(many::number_of(e, "t"), last_t);
        last_t = many::number_of(e, "t");
        std::string kind = many::text_of(e, "event");
        // Only the begun state is collected, so a stage that reports other states as well is still
        // listed once.
        if (kind == "stage" && many::text_of(e, "state") == "begun") stages.push_back(many::text_of(e, "stage"));
        if (kind == "status") statuses.push_back(static_cast<int>(many::number_of(e, "byte")));
        if (kind == "progress" && many::text_of(e, "stage") == "code") ++code_progress;
    }
    EXPECT_EQ(stages, (std::vector<std::string>{"handshake", "erase", "loader", "handshake", "erase", "code",
                                                "config"}));
    // The same three bytes come once for the loader and once for the code, matching the two rounds
    // of handshake and erase above.
    EXPECT_EQ(statuses, (std::vector<int>{21, 22, 20, 21, 22, 20}));
    EXPECT_GE(code_progress, 100);  // every 1 % and the last
    const auto& end = ev.back();
    EXPECT_EQ(many::number_of(end, "exit", -1), 0);
    EXPECT_EQ(many::text_of(end, "ending"), "program");
    EXPECT_EQ(many::text_of(end, "message"), "  Modem reports successful download!");
    EXPECT_EQ(many::text_of(end, "flash"), "equal");
    EXPECT_EQ(many::text_of(end, "id"), "E2 0D 00 01");
    EXPECT_GT(many::number_of(end, "xoff_pauses"), 100);

    auto bad = lines_of(events_of_run({"/p", "/q", "/b=115200"}, {{"FLX_MODEM", "bad-crc"}}));
    auto last = *many::parse_json_object(bad.back());
    EXPECT_EQ(many::number_of(last, "exit", -1), 25);
    EXPECT_EQ(many::text_of(last, "flash"), "empty");  // the loader failed: the code flash was never written
    EXPECT_EQ(many::text_of(last, "message"), "  ERROR(25) Modem reports bad CRC");
}

// FLX_EVENTS_XOFF_MS: the simulated modem's usual pause (12.7 ms at 115200
// bps) is long past 5 ms and short of the default 100; a value that is no
// number of milliseconds refuses the run, whose stream still ends.
TEST(ManyEvents, TheXoffThresholdIsTakenAsWrittenAndAMalformedOneRefusesTheRun) {
    for (const char* ms : {"5", ""}) {
        SCOPED_TRACE(std::string("FLX_EVENTS_XOFF_MS=") + ms);
        auto ev = lines_of(events_of_run({"/p", "/q", "/b=115200"}, {{"FLX_EVENTS_XOFF_MS", ms}}));
        ASSERT_FALSE(ev.empty());
        auto end = *many::parse_json_object(ev.back());
        // More than a hundred pauses are required first, so that the comparison below cannot hold
        // merely because both counts are zero.
        EXPECT_GT(many::number_of(end, "xoff_pauses"), 100);
        // With 5 every pause is past the threshold and the two counts must agree; in the other
        // case the default holds and none may count as long.
        EXPECT_EQ(many::number_of(end, "xoff_long", -1), *ms ? many::number_of(end, "xoff_pauses") : 0);
    }
    std::string dir = flxtest::make_temp_dir();
    flxtest::flx_run r = flxtest::run_flx({"/p", "/q"}, "", flxtest::flx_binary(), dir,
                                          {{"FLX_EVENTS", dir + "/events.jsonl"}, {"FLX_EVENTS_XOFF_MS", "5ms"}});
    EXPECT_EQ(r.exit_code, 250);
    EXPECT_NE(r.err.find("FLX_EVENTS_XOFF_MS=5ms: it is the milliseconds"), std::string::npos) << r.err;
    auto ev = lines_of(read_file(dir + "/events.jsonl"));
    // The refusal comes before any start event, so the end is the whole stream.
    ASSERT_EQ(ev.size(), 1u);
    EXPECT_EQ(many::text_of(*many::parse_json_object(ev[0]), "ending"), "refused");
}

}  // namespace
