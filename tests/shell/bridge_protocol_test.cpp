/*
 * Checks how the shell's bridge reads one JSON message from the page into a BridgeRequest, and how
 * it writes the answers. parse_bridge_message accepts only a set list of operations and requires
 * each one's fields with the right types. For invoke it keeps the arguments as re-serialised JSON
 * text for the dispatcher. Refused messages come back as errors with readable text. The answer
 * helpers wrap values or errors in envelopes, build the script that dispatches an event into the
 * page, and turn dialog picks into null, one path or a list; event names are limited to a small
 * character set.
 */
#include "shell/bridge_protocol.hpp"

#include <gtest/gtest.h>

namespace korvelin::shell {
namespace {

using Op = BridgeRequest::Op;

// Arguments are passed on as JSON text, default to an empty object when absent, and raw defaults
// to false.
TEST(BridgeMessage, ReadsAnInvocation) {
    auto r = parse_bridge_message(R"({"op":"invoke","cmd":"set_pinned","args":{"path":"/a \"b\".pdf","pinned":true}})");
    ASSERT_TRUE(r.ok()) << r.error().text();
    EXPECT_EQ(r->op, Op::Invoke);
    EXPECT_EQ(r->command, "set_pinned");
    EXPECT_EQ(r->args_json, R"({"path":"/a \"b\".pdf","pinned":true})");
    EXPECT_FALSE(r->raw_payload);

    auto none = parse_bridge_message(R"({"op":"invoke","cmd":"get_settings"})");
    ASSERT_TRUE(none.ok());
    EXPECT_EQ(none->args_json, "{}");

    auto raw = parse_bridge_message(R"({"op":"invoke","cmd":"get_settings","raw":true})");
    ASSERT_TRUE(raw.ok());
    EXPECT_TRUE(raw->raw_payload);

    // Arguments that are not an object still reach the dispatcher, which
    // treats every required one as missing.
    auto list = parse_bridge_message(R"({"op":"invoke","cmd":"x","args":[1,2]})");
    ASSERT_TRUE(list.ok());
    EXPECT_EQ(list->args_json, "[1,2]");
}

TEST(BridgeMessage, KeepsIntegersAndFloatsApart) {
    auto r = parse_bridge_message(R"({"op":"invoke","cmd":"c","args":{"docId":3,"x":3.0,"big":18446744073709551615}})");
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r->args_json, R"({"big":18446744073709551615,"docId":3,"x":3.0})");
}

// Refused inputs include non-object input, a missing or mistyped op, operations outside the
// allowed set such as hide and setTitle, and missing fields. Event names with spaces or dots, a
// negative listener id and malformed dialog options (options not an object, a string for multiple,
// filters without extensions or with non-string ones) are refused as well.
TEST(BridgeMessage, RefusesWhatTheInterfaceDoesNotOffer) {
    const char* cases[] = {
        "",
        "not json",
        "[]",
        R"({"cmd":"get_settings"})",
        R"({"op":5})",
        R"({"op":"hide"})",
        R"({"op":"setTitle","title":"x"})",
        R"({"op":"invoke"})",
        R"({"op":"invoke","cmd":7})",
        R"({"op":"listen"})",
        R"({"op":"listen","event":""})",
        R"({"op":"listen","event":"bad name"})",
        R"({"op":"listen","event":"a.b"})",
        R"({"op":"unlisten","event":"x"})",
        R"({"op":"unlisten","event":"x","id":-1})",
        R"({"op":"onCloseRequested"})",
        R"({"op":"openDialog","options":[]})",
        R"({"op":"openDialog","options":{"multiple":"yes"}})",
        R"({"op":"openDialog","options":{"filters":[{"name":"PDF"}]}})",
        R"({"op":"openDialog","options":{"filters":[{"name":"PDF","extensions":[1]}]}})",
    };
    for (const char* c : cases) EXPECT_FALSE(parse_bridge_message(c).ok()) << c;

    auto hide = parse_bridge_message(R"({"op":"hide"})");
    // A refused operation is named in the error text.
    EXPECT_EQ(hide.error().text(), "operation `hide` is not allowed");
}

TEST(BridgeMessage, ReadsTheOtherOperations) {
    auto listen = parse_bridge_message(R"({"op":"listen","event":"library-changed"})");
    ASSERT_TRUE(listen.ok());
    EXPECT_EQ(listen->event, "library-changed");

    auto unlisten = parse_bridge_message(R"({"op":"unlisten","event":"open-file","id":12})");
    ASSERT_TRUE(unlisten.ok());
    EXPECT_EQ(unlisten->listener, 12u);

    auto close = parse_bridge_message(R"({"op":"onCloseRequested","active":true})");
    ASSERT_TRUE(close.ok());
    // active is read as given, here true.
    EXPECT_TRUE(close->active);

    auto dialog = parse_bridge_message(
        R"({"op":"openDialog","options":{"multiple":false,"title":null,"filters":[{"name":"PDF","extensions":["pdf"]}]}})");
    ASSERT_TRUE(dialog.ok());
    // Omitted booleans read as false and a null title as absent.
    EXPECT_FALSE(dialog->dialog.directory);
    EXPECT_FALSE(dialog->dialog.title.has_value());
    ASSERT_EQ(dialog->dialog.filters.size(), 1u);
    EXPECT_EQ(dialog->dialog.filters[0].extensions, std::vector<std::string>{"pdf"});

    auto folder = parse_bridge_message(R"({"op":"openDialog","options":{"directory":true,"title":"Choose your PDF folder"}})");
    ASSERT_TRUE(folder.ok());
    EXPECT_TRUE(folder->dialog.directory);
    EXPECT_EQ(folder->dialog.title, "Choose your PDF folder");

    for (auto [text, op] : {std::pair{R"({"op":"homeDir"})", Op::HomeDir},
                            std::pair{R"({"op":"destroyWindow"})", Op::DestroyWindow},
                            std::pair{R"({"op":"startDragging"})", Op::StartDragging},
                            std::pair{R"({"op":"toggleMaximize"})", Op::ToggleMaximize}}) {
        auto r = parse_bridge_message(text);
        ASSERT_TRUE(r.ok()) << text;
        EXPECT_EQ(r->op, op);
        // Round trip: the name operation_name gives parses back to the same Op.
        EXPECT_EQ(parse_bridge_message(std::string(R"({"op":")") + std::string(operation_name(op)) + "\"}")->op, op);
    }
}

// error_envelope embeds JSON that is already encoded, while error_text_envelope escapes raw text
// itself. The dispatch script first checks that the page's bridge object exists.
TEST(BridgeAnswers, WrapValuesAndErrors) {
    EXPECT_EQ(ok_envelope("null"), R"({"ok":true,"value":null})");
    EXPECT_EQ(error_envelope(R"("command x not found")"), R"({"ok":false,"error":"command x not found"})");
    EXPECT_EQ(error_text_envelope("say \"no\"\n"), R"({"ok":false,"error":"say \"no\"\n"})");
    EXPECT_EQ(dispatch_script("open-file", "null"),
              R"(window.__KORVELIN__&&window.__KORVELIN__.__dispatch("open-file",null);)");
}

// A single-choice dialog answers null for no pick, or one string; a multiple-choice dialog answers
// a list.
TEST(BridgeAnswers, DialogAnswersNullAPathOrAList) {
    DialogOptions single;
    DialogOptions multiple;
    multiple.multiple = true;
    EXPECT_EQ(dialog_answer(single, {}), "null");
    EXPECT_EQ(dialog_answer(single, {"/a/b.pdf"}), R"("/a/b.pdf")");
    // A name that is not UTF-8 keeps its bytes, escaped (paths/text.hpp): U+EFFF for 0xFF.
    EXPECT_EQ(dialog_answer(multiple, {"/a", "/b\xFF"}), "[\"/a\",\"/b\xEE\xBF\xBF\"]");
}

TEST(EventNames, AllowTheNamesInUse) {
    // Accepted names use letters, digits, hyphen, slash, colon and underscore. Spaces, dots,
    // quotes, non-ASCII and control characters are refused, as is the empty name.
    for (const char* ok : {"open-file", "menu-open-file", "library-changed", "a/b:c_d", "X9"}) {
        EXPECT_TRUE(valid_event_name(ok)) << ok;
    }
    for (const char* bad : {"", "a b", "a.b", "\"", "é", "a\n"}) EXPECT_FALSE(valid_event_name(bad)) << bad;
}

}  // namespace
}  // namespace korvelin::shell
