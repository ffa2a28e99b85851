// The statement rules: what each construct stores, which message it prints
// and on which line, and what the lists hold when the scan stops.
#include <gtest/gtest.h>

#include <string>

#include "reader_test_support.h"

namespace {

// The values 1 to 4 differ from one another, so a value stored in the wrong field shows up in the
// expected record. The same text serves class and client bodies. It holds no newline, which the
// line numbers promised by in_class, in_client and client_open depend on: a newline added here
// would shift the line expected in many cases.
const std::string rates = "bandwidth 1; limit 2; burst 3; priority 4;";
// The record of client k after the rates alone. Mark and upload print as 0 both when they were not
// given and when the file says 0, so this text cannot tell the two apart; the case "client
// selected by mark 0" relies on the scan being accepted, with no message, to show that the
// statement was seen. There is no que or id part, because those are printed only for a client that
// has one.
const std::string client_k =
    "  client [k] bandwidth 1 limit 2 burst 3 priority 4 mark 0 upload 0\n";

// `body` stands on line 3 of a valid class c; the class closes on line 4.
std::string in_class(const std::string &body) {
  return "class c {\n" + rates + "\n" + body + "\n};\n";
}

// `body` stands on line 5 of a valid client k of class c.
std::string in_client(const std::string &body) {
  return "class c {\n" + rates + "\nclient k {\n" + rates + "\n" + body + "\n};\n};\n";
}

// Spells the message out anew instead of borrowing the texts of statements.cc, so a changed word
// there makes a case fail. Two texts do not fit this form: the duplicate bandwidth message ends in
// a blank after the newline, which its cases append themselves, and the unknown statement message
// begins with "Error al", for which the cases use unknown(line).
std::string error(int line, const std::string &what) {
  return "Error at line " + std::to_string(line) + " (" + what + ").\n";
}

// An empty fixture that only gives the tables below a common suite name. The strings of a
// scan_case are, in order, a label, the text to scan, the expected message (empty when the scan
// succeeds) and the expected lists. The lists are given for failed scans too, because what was
// read before the stop has to remain.
class StatementTest : public testing::TestWithParam<scan_case> {};

// One body serves every table, so a new rule is covered by adding a scan_case to the fitting
// table, not by writing another test. Message and lists are both part of each case: a scan that
// stops on the right line but stores a refused value still fails.
TEST_P(StatementTest, OutputAndLists) { expect_scan(GetParam()); }

INSTANTIATE_TEST_SUITE_P(
    Syntax, StatementTest,
    testing::Values(
        scan_case{"keywords in any case", "CLASS Default { BandWidth 9; };", "",
                  "default_bandwidth 9\n"},
        scan_case{"no blanks at all", "classweb{bandwidth1;limit2;burst3;priority4;};", "",
                  no_default +
                      "class [web] bandwidth 1 limit 2 burst 3 priority 4 que [pfifo limit "
                      "5]\n"},
        scan_case{"longer word beats the keyword", "class defaults {" + rates + "};", "",
                  no_default + "class [defaults] bandwidth 1 limit 2 burst 3 priority 4 que [pfifo "
                               "limit 5]\n"},
        scan_case{"names keep their case", "class Web-1_A {" + rates + "};", "",
                  no_default + "class [Web-1_A] bandwidth 1 limit 2 burst 3 priority 4 que [pfifo "
                               "limit 5]\n"},
        scan_case{"empty class name", "class {", unknown(1), no_default},
        scan_case{"empty que word", in_class("que ;"), unknown(3), no_default + class_c},
        scan_case{"empty client name keeps the record", in_class("client {"), unknown(3),
                  no_default + class_c +
                      "  client [] bandwidth 0 limit 0 burst 0 priority 0 mark 0 upload 0\n"},
        // Parameters are now taken (see the Que table); an option the kind
        // lacks still stops the scan, with the default que kept.
        scan_case{"que parameters must be the kind's", in_class("que pfifo lim 10;"),
                  error(3, "Unknown que option lim"), no_default + class_c},
        scan_case{"que replaces the default", in_class("que sfq;"), "",
                  no_default + "class [c] bandwidth 1 limit 2 burst 3 priority 4 que [sfq]\n"},
        scan_case{"number clamp",
                  "class c { bandwidth 4294967296; limit 2147483647;"
                  " burst 2147483648; priority 007; };",
                  "",
                  no_default + "class [c] bandwidth 2147483647 limit 2147483647 burst 2147483647 "
                               "priority 7 que [pfifo limit 5]\n"},
        scan_case{"client number clamp",
                  in_client("upload 99999999999999999999999999999999; mark 0000000000012;"), "",
                  no_default + class_c +
                      "  client [k] bandwidth 1 limit 2 burst 3 priority 4 mark 12 "
                      "upload 2147483647\n"},
        scan_case{"client at top level", "client k {", unknown(1), no_default},
        scan_case{"largest mark", in_client("mark 65535;"), "",
                  no_default + class_c +
                      "  client [k] bandwidth 1 limit 2 burst 3 priority 4 mark 65535 "
                      "upload 0\n"},
        scan_case{"mark above 65535", in_client("mark\n065536;"), error(6, "Mark above 65535"),
                  no_default + class_c + client_k},
        scan_case{"mark past the range of an int", in_client("mark 99999999999999999999;"),
                  error(5, "Mark above 65535"), no_default + class_c + client_k},
        scan_case{"duplicate mark above 65535", in_client("mark 1; mark 70000;"),
                  error(5, "Duplicate mark"),
                  no_default + class_c +
                      "  client [k] bandwidth 1 limit 2 burst 3 priority 4 mark 1 upload 0\n"},
        scan_case{"mark in a class body", in_class("mark 1;"), unknown(3), no_default + class_c},
        scan_case{"class close split over two lines", "class c {" + rates + "}\n;", unknown(1),
                  no_default + class_c},
        scan_case{"list keyword and brace on two lines", in_client("dst\n{ 10.0.0.0/8; };"),
                  unknown(5), no_default + class_c + client_k},
        scan_case{"file ends inside a client", "class c {" + rates + "client k {" + rates,
                  error(1, "Unterminated client k in class c"), no_default + class_c + client_k},
        scan_case{"file ends right after the client keyword", "class c { client",
                  error(1, "Unterminated client in class c"),
                  no_default +
                      "class [c] bandwidth 0 limit 0 burst 0 priority 0 que [pfifo limit 5]\n"
                      "  client [] bandwidth 0 limit 0 burst 0 priority 0 mark 0 upload 0\n"}));

// A cut-off copy: the file ends inside a section. The innermost open section
// is named with the line that opened it; the lists keep what was read.

// `body` stands on line 5 of client k (opened on line 3) of class c, and the
// file ends there.
std::string client_open(const std::string &body) {
  // Like in_client, but without the closing lines, so the end of the text falls inside the client
  // or inside a list the body opened. The expected line depends on which of them is innermost: 3,
  // where client k was opened, if the body leaves no list open, and 5 if a list opened on the
  // body's first line is still open.
  return "class c {\n" + rates + "\nclient k {\n" + rates + "\n" + body;
}

// The record of class c right after its name was read: the rates are still 0 and the default que
// is already in place. The record exists before any value does, and values are filled in one at a
// time, so "class c { priority 4" expects the same text with only the priority changed.
const std::string empty_c =
    "class [c] bandwidth 0 limit 0 burst 0 priority 0 que [pfifo limit 5]\n";

INSTANTIATE_TEST_SUITE_P(
    CutOff, StatementTest,
    testing::Values(
        scan_case{"after the class keyword", "\nclass", error(2, "Unterminated class"), no_default},
        scan_case{"after the class name", "class c", error(1, "Unterminated class c"),
                  no_default + empty_c},
        scan_case{"inside the default section", "class default {\nbandwidth 64",
                  error(1, "Unterminated class default"), "default_bandwidth 64\n"},
        scan_case{"in a class body, after a comment", "\nclass c {\n" + rates + "\n// more\n",
                  error(2, "Unterminated class c"), no_default + class_c},
        scan_case{"before a class value", "class c { que", error(1, "Unterminated class c"),
                  no_default + empty_c},
        scan_case{
            "before a class statement's ;", "class c { priority 4",
            error(1, "Unterminated class c"),
            no_default + "class [c] bandwidth 0 limit 0 burst 0 priority 4 que [pfifo limit 5]\n"},
        scan_case{"after a closed client, class open",
                  "class c {" + rates + "\nclient k {" + rates + "mark 1; };\n",
                  error(1, "Unterminated class c"),
                  no_default + class_c +
                      "  client [k] bandwidth 1 limit 2 burst 3 priority 4 mark 1 upload 0\n"},
        scan_case{"in a client body", "class c {" + rates + "\n\nclient k {\n" + rates,
                  error(3, "Unterminated client k in class c"), no_default + class_c + client_k},
        scan_case{"after the client name", "class c {\nclient k",
                  error(2, "Unterminated client k in class c"),
                  no_default + empty_c +
                      "  client [k] bandwidth 0 limit 0 burst 0 priority 0 mark 0 upload 0\n"},
        scan_case{"after a list's }", client_open("dst { 10.0.0.0/8; }"),
                  error(3, "Unterminated client k in class c"),
                  no_default + class_c + client_k + "    dst [10.0.0.0/8]\n"},
        scan_case{"in a dst list", client_open("dst {\n10.0.0.0/8;\n"),
                  error(5, "Unterminated dst list of client k"),
                  no_default + class_c + client_k + "    dst [10.0.0.0/8]\n"},
        scan_case{"inside an entry", client_open("src {\n10.0.0.0/8 80,4"),
                  error(5, "Unterminated src list of client k"),
                  no_default + class_c + client_k + "    src [10.0.0.0/8 80,4]\n"},
        scan_case{"a class close without its ;", "class c {" + rates + "}", unknown(1),
                  no_default + class_c},
        scan_case{"a cut keyword", "class c {" + rates + "\nclie", unknown(2),
                  no_default + class_c}));

INSTANTIATE_TEST_SUITE_P(
    Sections, StatementTest,
    testing::Values(
        scan_case{"second default section keeps the first value",
                  "class default { bandwidth 5; };\n\nclass\ndefault { bandwidth 6; };",
                  error(4, "Duplicate default entry"), "default_bandwidth 5\n"},
        scan_case{"default tail split over two lines", "class default { bandwidth 64;\n};",
                  unknown(1), "default_bandwidth 64\n"},
        scan_case{"default section over four lines",
                  "class default {\nbandwidth\n64\n ; } ; \nclass c {" + rates + "};", "",
                  "default_bandwidth 64\n" + class_c},
        scan_case{
            "class without priority", "class c {\nbandwidth 1; limit 2; burst 3;\n\n};",
            error(4, "Missing one or more statements"),
            no_default + "class [c] bandwidth 1 limit 2 burst 3 priority 0 que [pfifo limit 5]\n"},
        scan_case{"class close with blanks and tabs", "class c {" + rates + "} \t ;", "",
                  no_default + class_c},
        scan_case{"client with rates only", in_client(""),
                  error(6, "Missing one or more statements"), no_default + class_c + client_k},
        scan_case{"client selected by mark 0", in_client("mark 0;"), "",
                  no_default + class_c + client_k},
        scan_case{"client selected by upload", in_client("upload 64;"), "",
                  no_default + class_c +
                      "  client [k] bandwidth 1 limit 2 burst 3 priority 4 mark 0 upload 64\n"},
        scan_case{"client without priority",
                  "class c {" + rates + "client k { bandwidth 1; limit 2; burst 3; mark 1;\n};",
                  error(2, "Missing one or more statements"),
                  no_default + class_c +
                      "  client [k] bandwidth 1 limit 2 burst 3 priority 0 mark 1 upload 0\n"},
        scan_case{"class flags are per class",
                  "class a {" + rates + "};\nclass b { bandwidth 1; };",
                  error(2, "Missing one or more statements"),
                  no_default +
                      "class [a] bandwidth 1 limit 2 burst 3 priority 4 que [pfifo limit 5]\n"
                      "class [b] bandwidth 1 limit 0 burst 0 priority 0 que [pfifo limit 5]\n"}));

INSTANTIATE_TEST_SUITE_P(
    Lists, StatementTest,
    testing::Values(
        scan_case{"entry without prefix length", in_client("dst { 192.168.1.1; };"), unknown(5),
                  no_default + class_c + client_k},
        scan_case{"empty dst list", in_client("dst {\n};"), error(6, "No client destination"),
                  no_default + class_c + client_k},
        scan_case{"empty src list before a full dst list",
                  in_client("src { }; dst { 10.0.0.0/8; };"), error(5, "No client destination"),
                  no_default + class_c + client_k},
        scan_case{"empty src list after a full dst list",
                  in_client("dst { 10.0.0.0/8; }; src { };"), "",
                  no_default + class_c + client_k + "    dst [10.0.0.0/8]\n"},
        scan_case{"second empty dst list", in_client("dst { 10.0.0.0/8; }; dst { };"),
                  error(5, "No client destination"),
                  no_default + class_c + client_k + "    dst [10.0.0.0/8]\n"},
        scan_case{
            "second empty dst list covered by src",
            in_client("src { 1.2.3.4/32; }; dst { 10.0.0.0/8; }; dst { };"), "",
            no_default + class_c + client_k + "    dst [10.0.0.0/8]\n" + "    src [1.2.3.4/32]\n"},
        scan_case{
            "entries of two lists add up",
            in_client("dst { 1.0.0.0/8; }; src{2.0.0.0/8;}; DST\t{ 3.0.0.0/8;\n4.0.0.0/8; }\n;"),
            "",
            no_default + class_c + client_k +
                "    dst [1.0.0.0/8]\n    dst [3.0.0.0/8]\n    dst [4.0.0.0/8]\n"
                "    src [2.0.0.0/8]\n"},
        scan_case{"entry keeps its blanks",
                  in_client("dst { 10.0.0.0 / 8 80, 443 ; 10.1.0.0/16\t; 10.2.0.0/16 80\t; };"), "",
                  no_default + class_c + client_k +
                      "    dst [10.0.0.0 / 8 80, 443 ]\n    dst [10.1.0.0/16\\t]\n"
                      "    dst [10.2.0.0/16 80]\n"},
        scan_case{"address groups take any digits", in_client("src { 0300.1.2.999999/99 1,,2; };"),
                  "", no_default + class_c + client_k + "    src [0300.1.2.999999/99 1,,2]\n"},
        scan_case{"entry does not span lines", in_client("dst { 10.0.0.0\n/8; };"), unknown(5),
                  no_default + class_c + client_k}));

// The record of class c with the usual rates and a que of its own in the brackets. The words
// appear joined by single blanks whatever stood between them in the file, so the caller passes
// them in that form.
std::string with_que(const std::string &que) {
  // Holds the class line alone. Cases put no_default in front of it, and a refused que expects
  // class_c instead, because the default que stays in place when the words do not pass que_check.
  return "class [c] bandwidth 1 limit 2 burst 3 priority 4 que [" + que + "]\n";
}

// `que` with tc's parameters, at class level and per client: only a kind of
// the table with its own options and values of their form is taken, so no
// word but those reaches the script.
INSTANTIATE_TEST_SUITE_P(
    Que, StatementTest,
    testing::Values(
        scan_case{"pfifo with a limit", in_class("que pfifo limit 100;"), "",
                  no_default + with_que("pfifo limit 100")},
        scan_case{"words joined by one blank",
                  in_class("que  fq_codel\ttarget 5ms\n interval "
                           "100ms ecn quantum 1514 ;"),
                  "", no_default + with_que("fq_codel target 5ms interval 100ms ecn quantum 1514")},
        scan_case{"bfifo size, tbf rate and time",
                  in_class("que tbf rate 1.5mbit burst 10kb latency 20ms;"), "",
                  no_default + with_que("tbf rate 1.5mbit burst 10kb latency 20ms")},
        scan_case{"cake words with dashes", in_class("que cake besteffort dual-dsthost rtt 20ms;"),
                  "", no_default + with_que("cake besteffort dual-dsthost rtt 20ms")},
        scan_case{"a bare word stays unchecked", in_class("que nosuchqdisc;"), "",
                  no_default + with_que("nosuchqdisc")},
        scan_case{"parameters of a kind outside the table", in_class("que nosuchqdisc limit 5;"),
                  error(3, "No parameters known for que nosuchqdisc"), no_default + class_c},
        scan_case{"option of another kind", in_class("que pfifo target 5ms;"),
                  error(3, "Unknown que option target"), no_default + class_c},
        scan_case{"missing value", in_class("que pfifo limit;"),
                  error(3, "Bad value for que option limit"), no_default + class_c},
        scan_case{"value of the wrong form", in_class("que pfifo limit 5ms;"),
                  error(3, "Bad value for que option limit"), no_default + class_c},
        scan_case{"a flag takes no value", in_class("que fq_codel ecn 1;"),
                  error(3, "Unknown que option 1"), no_default + class_c},
        scan_case{"negative value", in_class("que pfifo limit -5;"),
                  error(3, "Bad value for que option limit"), no_default + class_c},
        scan_case{"kind in another case keeps its parameters checked",
                  in_class("que PFIFO limit 5;"), error(3, "No parameters known for que PFIFO"),
                  no_default + class_c},
        scan_case{"line of the que word", in_class("que\nfq_codel\n target\n soon;"),
                  error(4, "Bad value for que option target"), no_default + class_c},
        scan_case{"client que", in_client("mark 1; que pfifo limit 200;"), "",
                  no_default + class_c +
                      "  client [k] bandwidth 1 limit 2 burst 3 priority 4 mark 1 upload 0"
                      " que [pfifo limit 200]\n"},
        scan_case{"client que duplicate", in_client("que bfifo; que pfifo;"),
                  error(5, "Duplicate que"),
                  no_default + class_c +
                      "  client [k] bandwidth 1 limit 2 burst 3 priority 4 mark 0 upload 0"
                      " que [bfifo]\n"},
        scan_case{"client que checked too", in_client("que pfifo flows 5;"),
                  error(5, "Unknown que option flows"), no_default + class_c + client_k},
        scan_case{"file cut off in a client que",
                  "class c {\n" + rates + "\nclient k {\n" + rates + "\nque pfifo limit",
                  error(3, "Unterminated client k in class c"), no_default + class_c + client_k}));

// What a shell or tc would make something of never gets past the scanner
// or the table.
INSTANTIATE_TEST_SUITE_P(
    QueInjection, StatementTest,
    testing::Values(
        scan_case{"command substitution", in_class("que pfifo limit $(reboot);"), unknown(3),
                  no_default + class_c},
        scan_case{"backquotes", in_class("que pfifo limit `reboot`;"), unknown(3),
                  no_default + class_c},
        scan_case{"a second command", in_class("que pfifo && reboot;"), unknown(3),
                  no_default + class_c},
        scan_case{"a redirection", in_class("que pfifo limit 5 >/etc/passwd;"), unknown(3),
                  no_default + class_c},
        scan_case{"quotes", in_class("que pfifo limit '5';"), unknown(3), no_default + class_c},
        scan_case{"a tc word of another command", in_class("que pfifo limit 5 dev eth0;"),
                  error(3, "Unknown que option dev"), no_default + class_c},
        scan_case{"an option to tc", in_class("que pfifo -force limit 5;"),
                  error(3, "Unknown que option -force"), no_default + class_c},
        scan_case{"a new line ends nothing", in_class("que pfifo\nlimit 5\nhandle 2:;"), unknown(5),
                  no_default + class_c},
        scan_case{"a handle word of tc", in_class("que pfifo limit 5 handle 2;"),
                  error(3, "Unknown que option handle"), no_default + class_c}));

// A second value of each statement is reported on the line of the value,
// not of its keyword; the lists keep the first value.
INSTANTIATE_TEST_SUITE_P(
    Duplicates, StatementTest,
    testing::Values(
        scan_case{"class bandwidth", in_class("bandwidth\n\n7;"),
                  error(5, "Duplicate bandwidth") + " ", no_default + class_c},
        scan_case{"class limit", in_class("limit 7;"), error(3, "Duplicate limit"),
                  no_default + class_c},
        scan_case{"class burst", in_class("burst 7;"), error(3, "Duplicate burst"),
                  no_default + class_c},
        scan_case{"class priority", in_class("priority 7;"), error(3, "Duplicate priority"),
                  no_default + class_c},
        scan_case{"class que", in_class("que a; que b;"), error(3, "Duplicate que"),
                  no_default + "class [c] bandwidth 1 limit 2 burst 3 priority 4 que [a]\n"},
        scan_case{"client bandwidth", in_client("bandwidth 7;"),
                  error(5, "Duplicate bandwidth") + " ", no_default + class_c + client_k},
        scan_case{"client limit", in_client("limit 7;"), error(5, "Duplicate limit"),
                  no_default + class_c + client_k},
        scan_case{"client burst", in_client("burst 7;"), error(5, "Duplicate burst"),
                  no_default + class_c + client_k},
        scan_case{"client priority", in_client("priority 7;"), error(5, "Duplicate priority"),
                  no_default + class_c + client_k},
        scan_case{"client mark", in_client("mark 1;\nmark 2;"), error(6, "Duplicate mark"),
                  no_default + class_c +
                      "  client [k] bandwidth 1 limit 2 burst 3 priority 4 mark 1 upload 0\n"},
        scan_case{"client upload", in_client("upload 1; upload 2;"), error(5, "Duplicate upload"),
                  no_default + class_c +
                      "  client [k] bandwidth 1 limit 2 burst 3 priority 4 mark 0 upload 1\n"},
        scan_case{"client flags are per client",
                  in_client("mark 1; }; client j { bandwidth 1; bandwidth 2;"),
                  error(5, "Duplicate bandwidth") + " ",
                  no_default + class_c +
                      "  client [k] bandwidth 1 limit 2 burst 3 priority 4 mark 1 upload 0\n"
                      "  client [j] bandwidth 1 limit 0 burst 0 priority 0 mark 0 upload 0\n"}));

// `id N;`: one per client, any number kept as read (the numbering and CHECK
// judge its range), never a selector of its own.
std::string client_k_id(int mark, int id) {
  // Only mark and id vary; upload is fixed at 0 and no que is shown. The id part is present even
  // for 0, unlike in client_k, so a client with "id 0;" can be told from a client without an id.
  return "  client [k] bandwidth 1 limit 2 burst 3 priority 4 mark " + std::to_string(mark) +
         " upload 0 id " + std::to_string(id) + "\n";
}

INSTANTIATE_TEST_SUITE_P(
    ExplicitId, StatementTest,
    testing::Values(
        scan_case{"id kept", in_client("mark 1; id 4711;"), "",
                  no_default + class_c + client_k_id(1, 4711)},
        scan_case{"id in any case, leading zeros", in_client("ID 0042; mark 1;"), "",
                  no_default + class_c + client_k_id(1, 42)},
        scan_case{"id 0 is read", in_client("mark 1; id 0;"), "",
                  no_default + class_c + client_k_id(1, 0)},
        scan_case{"id clamped as every number", in_client("mark 1; id 99999999999;"), "",
                  no_default + class_c + client_k_id(1, 2147483647)},
        scan_case{"duplicate id", in_client("id 40;\nid 40;"), error(6, "Duplicate id"),
                  no_default + class_c + client_k_id(0, 40)},
        scan_case{"id flags are per client",
                  in_client("mark 1; id 40; }; client j { id 41; id 42;"), error(5, "Duplicate id"),
                  no_default + class_c + client_k_id(1, 40) +
                      "  client [j] bandwidth 0 limit 0 burst 0 priority 0 mark 0 upload 0 id "
                      "41\n"},
        scan_case{"id alone selects nothing", in_client("id 40;"),
                  error(6, "Missing one or more statements"),
                  no_default + class_c + client_k_id(0, 40)},
        scan_case{"id in a class body", in_class("id 40;"), unknown(3), no_default + class_c},
        scan_case{"id without a number", in_client("id ;"), unknown(5),
                  no_default + class_c + client_k},
        scan_case{"negative id", in_client("id -1;"), unknown(5), no_default + class_c + client_k},
        scan_case{"hex id", in_client("id 0x30;"), unknown(5),
                  no_default + class_c + client_k_id(0, 0)},
        scan_case{"file ends after id", client_open("id"),
                  error(3, "Unterminated client k in class c"), no_default + class_c + client_k}));

}  // namespace
