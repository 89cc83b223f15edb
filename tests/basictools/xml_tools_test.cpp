/*
 * Tests the XML helpers that read, build, query and save rapidxml documents, together with the
 * XMLReader class that opens a file and exposes its root. Most tests build a small document in
 * memory or in a temporary folder, run one helper and compare the result or the start of the error
 * text. Problems show up in three ways: a false return, a CException naming the item, or an
 * exception of the parser or the standard library. The document tests end with a round trip in
 * which saved or escaped text must read back unchanged.
 */
#include "XMLReader.h"
#include "xml_tools.h"

#include "Exception.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

using namespace Norvak;
using namespace Norvak::xml_tools;
using Norvak::test::LogCapture;
using Norvak::test::TempDir;

namespace {

// The message of the CException that `call` throws, or "" when it throws none.
std::string MessageOf(const std::function<void()>& call)
{
    try {
        call();
    } catch (const CException& e) {
        // The text is copied into the returned string before the exception object goes away.
        // Exceptions of other types are not caught and fail the test.
        return e.what();
    }
    return "";
}

// True for an empty prefix whatever the text is, so cases that expect no error need a separate
// comparison.
bool StartsWith(const std::string& text, const std::string& prefix) { return text.rfind(prefix, 0) == 0; }

TEST(XmlTools, ReadTextFileKeepsTheFileVerbatim)
{
    TempDir dir;
    // An element name ends at a line break, and a text value spans two lines.
    const std::string path = dir.Write("a.xml", "<?xml version=\"1.0\"?>\n<rootnode>\n<item\nname=\"a\"/>\r\n"
                                                "<!-- note -->\n<text>line1\nline2</text>\n</rootnode>\n");
    Document document;
    // Parsing works inside this buffer and the nodes point into it, so it has to stay alive and
    // unchanged for as long as the nodes are read.
    std::string text;
    ASSERT_TRUE(ReadTextFile(path, document, text, false));
    const Node* root = document.first_node("rootnode");
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(root->first_node()->name(), std::string("item"));
    EXPECT_EQ(GetRequiredAttributeString(root->first_node("item"), "name"), "a");
    EXPECT_EQ(root->first_node("text")->value(), std::string("line1\nline2"));
    EXPECT_EQ(document.first_node()->type(), rapidxml::node_element); // declaration skipped

    Document all;
    std::string allText;
    // The last argument keeps the declaration and the comments, which the first reading left out.
    ASSERT_TRUE(ReadTextFile(path, all, allText, true));
    EXPECT_EQ(all.first_node()->type(), rapidxml::node_declaration);
    int comments = 0;
    // A default-constructed iterator stands for the end of the children.
    for (ChildIterator it(all.first_node("rootnode")); it != ChildIterator(); ++it)
        comments += it->type() == rapidxml::node_comment;
    EXPECT_EQ(comments, 1);
}

// A missing or empty file is an ordinary false, while malformed content throws the parser's own
// exception; callers have to handle both.
TEST(XmlTools, ReadTextFileRefusesMissingEmptyAndMalformedFiles)
{
    TempDir dir;
    Document document;
    std::string text;
    EXPECT_FALSE(ReadTextFile(dir / "missing.xml", document, text, false));
    EXPECT_FALSE(ReadTextFile(dir.Write("empty.xml", ""), document, text, false));
    EXPECT_THROW(ReadTextFile(dir.Write("bad.xml", "<rootnode><a></rootnode"), document, text, false),
        rapidxml::parse_error);
}

TEST(XmlTools, DemandedItemsNameWhatIsMissing)
{
    Document document;
    Node* root = CreateDocument(&document);
    // The arguments after the parent are pairs of attribute name and value, so this node has
    // name="gain" and an empty attribute called "empty".
    Node* node = AddElement(&document, "param", root, "name", "gain", "empty", "");
    // RequireAttribute and ThrowMissingNode put the caller's file and line into the message, so
    // those texts are known in full. The other helpers report their own position, so the
    // expectation stops at "(xml_tools::". An optional last argument puts an owner such as "Knob:
    // " in front.
    const struct {
        std::function<void()> call;
        std::string message;
    } cases[] = {
        {[&] { RequireAttribute(node->first_attribute("name"), "f", 1, "name"); }, ""},
        {[&] { RequireAttribute(node->first_attribute("id"), "reader", 12, "id"); },
            "Attribute (id) required not defined(reader::Line 12)"},
        {[&] { RequireAttribute(nullptr, "reader", 3, "id", "Knob"); },
            "Knob: Attribute (id) required not defined(reader::Line 3)"},
        {[&] { ThrowMissingNode("reader", 7, "items"); }, "Node (items) required not defined (reader::Line 7)"},
        {[&] { ThrowMissingNode("reader", 7, "items", "Gui"); },
            "Gui: Node (items) required not defined (reader::Line 7)"},
        {[&] { GetRequiredAttributeString(node, "value"); }, "Attribute (value) required not defined(xml_tools::"},
        {[&] { GetAttributeName(4); }, "Attribute name not defined for id 4(xml_tools::"},
        {[&] { GetAttributeName(-1); }, "Attribute name not defined for id -1(xml_tools::"},
    };
    for (const auto& c : cases) {
        const std::string got = MessageOf(c.call);
        // An empty message stands for a call that must not throw.
        if (c.message.empty())
            EXPECT_EQ(got, "");
        else
            EXPECT_TRUE(StartsWith(got, c.message)) << got;
    }
    EXPECT_EQ(GetRequiredAttributeString(node, "name"), "gain");
    // An attribute that is present but empty is a valid answer; just its absence is an error.
    EXPECT_EQ(GetRequiredAttributeString(node, "empty"), "");
    const char* names[] = {"item", "path", "id", "name"};
    // The id is an index into this list, so 0 to 3 are valid, and the cases above cover the values
    // on either side, -1 and 4.
    for (int id = 0; id < 4; ++id)
        EXPECT_EQ(GetAttributeName(id), names[id]);
}

TEST(XmlTools, BooleansAcceptOnlyZeroAndOne)
{
    EXPECT_FALSE(StringToBool("0", "n", "a"));
    EXPECT_TRUE(StringToBool("1", "n", "a"));
    // The text is matched exactly: no trimming, no leading zero, no words.
    for (const char* bad : {"true", " 1", "01", "", "2"})
        EXPECT_EQ(MessageOf([&] { StringToBool(bad, "knob", "visible"); }).rfind(std::string("Invalid argument for attribute visible in node knob: required 0 or 1 instead of : ") + bad + "(xml_tools::", 0),
            0u)
            << bad;

    Document document;
    Node* root = CreateDocument(&document);
    Node* node = CreateNode(&document, "knob", root);
    for (const auto& [name, value] : std::vector<std::pair<std::string, std::string>>{
             {"a", "1"}, {"b", "half"}, {"c", "minus"}, {"d", "small"}, {"e", "up"}, {"f", "0"}})
        CreateAttribute(&document, node, name, value);
    // An attribute may hold the name of one of these variables in place of a number; its value is
    // then rounded to a whole number, which again has to be 0 or 1.
    const std::map<std::string, double> variables = {{"half", 0.6}, {"minus", -1.0}, {"small", 0.4}, {"up", 0.5}};

    EXPECT_TRUE(GetAttributeBool(node->first_attribute("a"), "knob"));
    // A literal still works when variables are passed, since "0" is not one of their names.
    EXPECT_FALSE(GetAttributeBool(node->first_attribute("f"), "knob", variables));
    EXPECT_TRUE(GetAttributeBool(node->first_attribute("b"), "knob", variables)); // 0.6 rounds to 1
    EXPECT_FALSE(GetAttributeBool(node->first_attribute("d"), "knob", variables)); // 0.4 rounds to 0
    EXPECT_TRUE(GetAttributeBool(node->first_attribute("e"), "knob", variables)); // halves away from zero
    // The rounded value is shown as an unsigned 32-bit number: -1 becomes 2^32 - 1 = 4294967295,
    // which is neither 0 nor 1 and is refused.
    EXPECT_NE(MessageOf([&] { GetAttributeBool(node->first_attribute("c"), "knob", variables); })
                  .find("instead of : 4294967295"),
        std::string::npos);
    // Without the variables the same attribute is plain text, and "half" is not a valid boolean.
    EXPECT_NE(MessageOf([&] { GetAttributeBool(node->first_attribute("b"), "knob"); }).find("instead of : half"),
        std::string::npos);
    EXPECT_TRUE(StartsWith(MessageOf([&] { GetAttributeBool(nullptr, "knob"); }), "Attribute empty for node knob"));
    EXPECT_TRUE(
        StartsWith(MessageOf([&] { GetAttributeBool(nullptr, "knob", variables); }), "Attribute empty for node knob"));
}

TEST(XmlTools, ReadVersionSplitsThreeNumbers)
{
    const struct {
        const char* version;
        int major, minor, bugfix;
        const char* error; // message start, or null
    } cases[] = {
        {"1.2.3", 1, 2, 3, nullptr},
        {"10.20.30", 10, 20, 30, nullptr},
        {"1.2.3.4", 1, 2, 3, nullptr},
        {"1.2", 0, 0, 0, "Version without 2 . : 1.2"},
        {"12", 0, 0, 0, "Version without . : 12"},
    };
    for (const auto& c : cases) {
        Document document;
        Node* node = CreateNode(&document, "v", CreateDocument(&document));
        CreateAttribute(&document, node, "version", c.version);
        // No case expects -1, so a number that was not written is noticed.
        int major = -1, minor = -1, bugfix = -1;
        if (c.error) {
            EXPECT_TRUE(StartsWith(MessageOf([&] { ReadVersion(node, major, minor, bugfix); }), c.error)) << c.version;
            continue;
        }
        EXPECT_TRUE(ReadVersion(node, major, minor, bugfix));
        EXPECT_EQ(major, c.major);
        EXPECT_EQ(minor, c.minor);
        EXPECT_EQ(bugfix, c.bugfix);
    }
    Document document;
    Node* node = CreateNode(&document, "v", CreateDocument(&document));
    int a, b, c;
    EXPECT_TRUE(StartsWith(MessageOf([&] { ReadVersion(node, a, b, c); }), "Attribute (version) required not defined"));
    CreateAttribute(&document, node, "version", "x.1.2");
    // Parts that are not numbers raise the standard library's exception, not a CException, so a
    // caller catching the latter alone would miss it.
    EXPECT_THROW(ReadVersion(node, a, b, c), std::invalid_argument);
    // The old attribute has to go first, so that the node holds a single "version" and the new
    // text is the one read.
    node->remove_all_attributes();
    // 99999999999 is larger than the greatest 32-bit int, 2147483647.
    CreateAttribute(&document, node, "version", "1.99999999999.2");
    EXPECT_THROW(ReadVersion(node, a, b, c), std::out_of_range);
}

TEST(XmlTools, SavedDocumentHasTheHouseFormatAndReadsBack)
{
    TempDir dir;
    const std::string path = dir / "out.xml";
    {
        Document document;
        Node* root = CreateDocument(&document);
        std::string name = "a&b"; // the document keeps its own copies
        AddElement(&document, "param", root, "name", name, "value", "<1>");
        // Rapidxml itself stores pointers to names and values, so without copies made by the
        // helpers this assignment would change or invalidate the attribute already added.
        name = "overwritten";
        Node* group = CreateNode(&document, "group", root);
        CreateNode(&document, "child", group);
        ASSERT_TRUE(SaveDocument(path, &document));
    }
    // Compared byte for byte: tabs for indentation, a short form for empty elements, escaped
    // special characters and a blank line at the end. A change in any of these alters the files
    // users save.
    EXPECT_EQ(test::ReadWholeFile(path), "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
                                         "<rootnode>\n"
                                         "\t<param name=\"a&amp;b\" value=\"&lt;1&gt;\"/>\n"
                                         "\t<group>\n"
                                         "\t\t<child/>\n"
                                         "\t</group>\n"
                                         "</rootnode>\n\n");
    XMLReader reader(path);
    ASSERT_TRUE(reader.valid);
    EXPECT_EQ(GetRequiredAttributeString(reader.root->first_node("param"), "name"), "a&b");
    EXPECT_EQ(GetRequiredAttributeString(reader.root->first_node("param"), "value"), "<1>");

    // A null document is refused with false, as is a target folder that does not exist; saving
    // does not create the folder.
    EXPECT_FALSE(SaveDocument(dir / "no/such/folder/out.xml", nullptr));
    Document document;
    CreateDocument(&document);
    EXPECT_FALSE(SaveDocument(dir / "no/such/folder/out.xml", &document));
    EXPECT_FALSE(std::filesystem::exists(dir / "no"));
    EXPECT_EQ(CreateDocument(nullptr), nullptr);
}

TEST(XmlTools, ChildIteratorWalksAllOrNamedChildren)
{
    Document document;
    Node* root = CreateDocument(&document);
    for (const char* name : {"a", "b", "a", "c", "a"})
        CreateNode(&document, name, root);
    // Joins the visited names into one string, which shows order and number at once: the five
    // children give "abaca".
    const auto walk = [&](const char* filter) {
        std::string names;
        for (ChildIterator it(root, filter); it != ChildIterator(); ++it)
            names += it->name();
        return names;
    };
    EXPECT_EQ(walk(nullptr), "abaca");
    EXPECT_EQ(walk(""), "abaca");
    EXPECT_EQ(walk("a"), "aaa");
    EXPECT_EQ(walk("c"), "c");
    EXPECT_EQ(walk("z"), "");
    // A null parent has no children, so the iterator starts at the end and callers need no check
    // of their own.
    EXPECT_TRUE(ChildIterator(nullptr, "a") == ChildIterator());
    ChildIterator first(root, "a");
    ChildIterator copy = first;
    // Postfix increment returns the place before the step, which is where the copy still stands.
    EXPECT_EQ((first++).get(), copy.get());
    EXPECT_NE(first, copy);
    // With the filter "a" the step passes over "b", so both iterators now stand on the third
    // child.
    ++copy;
    EXPECT_EQ(first, copy); // copies keep the name filter
}

TEST(XMLReader, ReportsFilesItCannotUse)
{
    TempDir dir;
    LogCapture log({"gui"});
    // Three kinds of unusable file leave valid false and root null and write a log line: one that
    // is missing, one that is empty, and one whose root element is not "rootnode".
    const struct {
        std::string path;
        bool valid;
        std::string logged;
    } cases[] = {
        {dir.Write("good.xml", "<rootnode><a/></rootnode>"), true, ""},
        {dir / "missing.xml", false, " File not found : " + dir / "missing.xml"},
        {dir.Write("empty.xml", ""), false, " Error on opening XML file : " + dir / "empty.xml"},
        {dir.Write("other.xml", "<other/>"), false, " Error on opening XML file : " + dir / "other.xml"},
    };
    for (const auto& c : cases) {
        XMLReader reader(c.path);
        EXPECT_EQ(reader.valid, c.valid) << c.path;
        EXPECT_EQ(reader.root != nullptr, c.valid) << c.path;
        if (!c.logged.empty()) {
            // The leading blank is cut off because the searched text already has two blanks before
            // the message.
            EXPECT_TRUE(log.Contains("XMLReader.cpp:") && log.Contains("[ Norvak::XMLReader::XMLReader ]  " + c.logged.substr(1)))
                << c.logged;
        }
    }
    // Malformed XML is not turned into valid == false; the constructor throws, so no reader object
    // exists afterwards.
    EXPECT_THROW(XMLReader(dir.Write("bad.xml", "<rootnode>")), rapidxml::parse_error);
}

} // namespace

// An escaped text, written as an attribute by hand, reads back unchanged through
// the XML parser.
TEST(XmlTools, EscapedAttributesReadBackAsWritten)
{
    for (const std::string text : {"plain", "a & b", "<tag>", "say \"hi\"", "it's", "&amp; already", ""}) {
        // The text "&amp; already" has its '&' escaped once more, to "&amp;amp; already". Parsing
        // undoes one level, so the original comes back and not a bare '&'.
        std::string document = "<rootnode value=\"" + EscapeAttribute(text) + "\"/>";
        Document parsed;
        // The parser writes into the string while decoding, which is why it needs mutable data,
        // and the values it returns point there; the string therefore has to outlive their use.
        parsed.parse<0>(document.data());
        const Attribute* value = parsed.first_node()->first_attribute("value");
        ASSERT_NE(value, nullptr) << text;
        EXPECT_EQ(std::string(value->value(), value->value_size()), text);
    }
}
