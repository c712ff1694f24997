/*
 * Checks two readers of XML with different strictness. The tree reader is lenient: it cuts a text
 * into segments, takes the name, attributes and body of an element, decodes references and copies
 * CDATA, and it returns something for malformed input too. The checker walks a whole document and
 * names the first fault with its line. Tables of short inputs fix the edge cases, and a seeded
 * random test makes sure that cutting loses nothing.
 */
#include <random>

#include "runtime/text/xml_check.h"
#include "runtime/text/xml_tree.h"
#include "tests/unit/support/support.h"

namespace {

// As the settings reader walks a body: segment by segment.
std::vector<std::string> child_names(const str& body) {
    std::vector<std::string> names;
    for (str rest = body; !rest.empty();) {
        // get_segment() removes what it returns from the front of rest, which is what ends the
        // loop. Segments without an element name, such as comments or closing white space, are
        // left out.
        const xml_tree child(xml_tree::get_segment(rest));
        if (!child.get_name().empty()) names.push_back(to_string(child.get_name()));
    }
    return names;
}

// White space around the element is skipped, but the body keeps its own, line breaks included.
TEST(xml_tree, reads_an_element_its_attributes_and_its_body) {
    const xml_tree tree("\r\n <phone-settings perm=\"RW\" idx='2' >\n <user_name>101</user_name>\n"
                        "</phone-settings> \n");
    EXPECT_EQ(tree.get_name(), "phone-settings");
    EXPECT_EQ(tree.get_attribute("perm"), "RW");
    EXPECT_EQ(tree.get_attribute("idx"), "2");
    EXPECT_EQ(tree.get_attribute("missing"), "");
    EXPECT_EQ(tree.get_body(), "\n <user_name>101</user_name>\n");

    // The name ends at a dot but may hold a colon. An element without an end tag has an empty
    // body, while an end tag of another name still closes it. Text in front of the tag leaves the
    // element unnamed.
    struct {
        const char* text;
        const char* name;
        const char* body;
    } const cases[] = {
        {"<a/>", "a", ""},
        {"<a />", "a", ""},
        {"<a></a>", "a", ""},
        {"<a>no end tag", "a", ""},
        {"<a>x</b>", "a", "x"},
        {"<user.name>x</user.name>", "user", "x"},
        {"<ns:a>x</ns:a>", "ns:a", "x"},
        {"< a >x</a>", "a", "x"},
        {"<?xml version=\"1.0\"?>", "", ""},
        {"<!-- c -->", "", ""},
        {"text <a>x</a>", "", ""},
        {"", "", ""},
    };
    for (const auto& [text, name, body] : cases) {
        const xml_tree element(text);
        EXPECT_EQ(element.get_name(), name) << text;
        EXPECT_EQ(element.get_body(), body) << text;
    }
}

TEST(xml_tree, reads_attribute_values_as_written) {
    // Blanks belong to a value in double quotes, but otherwise end it, so c gives 'x with its
    // quote. References are decoded in quoted values and stay as they are in unquoted ones, as f
    // and e show.
    const xml_tree tag("<a b=\"1\" c='x y' d=RW e=a&amp;b f=\"a&amp;b\" g='&lt;' h= i=\"\" j k=\"v=w\" "
                       "l=\"a b/c\"/>");
    struct {
        const char* name;
        const char* value;
    } const cases[] = {
        {"b", "1"}, {"c", "'x"}, {"d", "RW"}, {"e", "a&amp;b"}, {"f", "a&b"},   {"g", "<"},
        {"h", ""},  {"i", ""},   {"j", ""},   {"k", "v=w"},     {"l", "a b/c"},
    };
    for (const auto& [name, value] : cases) EXPECT_EQ(tag.get_attribute(name), value) << name;

    // A blank before the '=' ends the attribute, which then has no value.
    EXPECT_EQ(xml_tree("<a b = \"1\">x</a>").get_attribute("b"), "");
    EXPECT_EQ(xml_tree::att2txt("\"&quot;x&quot;\""), "\"x\"");
    // Quotes come off only as a matching pair. Inside an attribute, a CDATA mark is plain text.
    EXPECT_EQ(xml_tree::att2txt("\"x'"), "\"x'");
    EXPECT_EQ(xml_tree::att2txt("\"<![CDATA[x]]> y\""), "<![CDATA[x]]> y");
    EXPECT_EQ(xml_tree::att2txt(""), "");
}

struct document_case {
    const char* body;
    std::vector<std::string> children;
};

// Markup characters in text, comments and CDATA don't end anything; only tags do.
TEST(xml_tree, cuts_children_only_at_their_tags) {
    // Nested elements of the same name must be counted, or the first end tag would cut the outer
    // one short. Text before an element lands in its segment and hides its name, so the stray text
    // case lists b alone.
    const document_case cases[] = {
        {"<a>x -> y</a><b/>", {"a", "b"}},
        {"<a>1/>2</a><b/>", {"a", "b"}},
        {"<a>why?></a><b/>", {"a", "b"}},
        {"<!-- a -> b > c /> d ?> --><a/><b/>", {"a", "b"}},
        {"<a><![CDATA[p]a\r\nss</a>]]></a><b/>", {"a", "b"}},
        {"<a><![CDATA[]]]]></a><b/>", {"a", "b"}},
        {"<a v=\"x>y\" w=\"/\">1</a><b/>", {"a", "b"}},
        {"<a><?pi x?><c><d/></c></a>\n<b></b>\n", {"a", "b"}},
        {"<a><a><a/></a></a><b/>", {"a", "b"}},
        {"\n  <a/>\n  <!-- only a comment -->\n  <b/>\n", {"a", "b"}},
        {"stray text<a/><b/>", {"b"}},
        {"<a>unclosed<b/>", {"a"}}, // swallows the rest
    };
    for (const auto& [body, children] : cases) EXPECT_EQ(child_names(body), children) << body;
}

// White space goes with the segment that follows it, and what is left at the end forms a last one.
// Put together, the segments give the input again.
TEST(xml_tree, get_segment_takes_what_stands_before_an_element_with_it) {
    str text = "<?xml version=\"1.0\"?>\n<!-- c -->\n<a>1</a> <b/>tail";
    const char* const segments[] = {"<?xml version=\"1.0\"?>", "\n<!-- c -->", "\n<a>1</a>", " <b/>", "tail"};
    for (const char* segment : segments) EXPECT_EQ(xml_tree::get_segment(text), segment);
    EXPECT_TRUE(text.empty());

    str blanks = " \r\n\t";
    EXPECT_EQ(xml_tree::get_segment(blanks), " \r\n\t");
    EXPECT_TRUE(blanks.empty());
}

TEST(xml_tree, finds_the_last_child_of_a_name) {
    const xml_tree settings("<settings><name>first</name><pw><![CDATA[p]w\r\nd]]></pw><name>a &amp; b</name>"
                            "<empty/></settings>");
    str body = "unchanged", content = "unchanged";
    // Gives the body as written, with its references, where get_subelements() gives decoded text.
    // Of several children with one name, the last wins.
    settings.get_subtree("name", body);
    settings.get_subelements("name", content);
    EXPECT_EQ(body, "a &amp; b");
    EXPECT_EQ(content, "a & b");

    settings.get_subelements("pw", content);
    EXPECT_EQ(content, "p]w\r\nd");
    // An empty element sets the output to empty text, whereas a missing one leaves it alone. A
    // caller can thus fill in a default beforehand. Names are case-sensitive.
    settings.get_subelements("empty", content);
    EXPECT_EQ(content, "");

    body = content = "unchanged";
    settings.get_subtree("missing", body);
    settings.get_subelements("Name", content);
    EXPECT_EQ(body, "unchanged");
    EXPECT_EQ(content, "unchanged");

    std::vector<std::string> names;
    for (const xml_tree& child : settings.children()) names.push_back(to_string(child.get_name()));
    EXPECT_EQ(names, (std::vector<std::string>{"name", "pw", "name", "empty"}));
}

TEST(xml_tree, skips_the_prolog_when_asked) {
    const xml_tree document("<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<!-- made -> by hand -->\r\n"
                            "<settings><a>1</a></settings>",
                            true);
    // Without the second argument the declaration would be taken for the element, and the name
    // would be empty.
    EXPECT_EQ(document.get_name(), "settings");
    EXPECT_EQ(document.get_body(), "<a>1</a>");

    EXPECT_EQ(xml_tree("<!-- nothing -->  ", true).get_name(), "");
    // A DOCTYPE is not known: its '>' closes nothing, so the rest stays one unnamed segment.
    EXPECT_EQ(xml_tree("<!DOCTYPE settings>\n<settings/>", true).get_name(), "");
}

TEST(xml_tree, decodes_references) {
    // Decoding goes over the text once, so "&amp;lt;" ends as "&lt;" and not as "<". Unknown names
    // stay as they are. A number without digits gives a zero byte, which is why the expected text
    // carries its length. 1114112 still fits the four-byte form of UTF-8, but 2097152 needs a 22nd
    // bit and is dropped.
    struct {
        const char* xml;
        std::string_view text;
    } const cases[] = {
        {"&lt;a&gt; &amp; &quot;b&quot; &apos;c&apos;", "<a> & \"b\" 'c'"},
        {"&amp;lt;", "&lt;"},
        {"&aquot;", "\""},
        {"&AMP; &nbsp; & x; AT&T", "&AMP; &nbsp; & x; AT&T"},
        {"&#233;&#x20AC;&#65;", "\xc3\xa9\xe2\x82\xac"
                                "A"},
        {"&#X41;|&#;|&#x;", std::string_view("\0|\0|\0", 5)},
        {"&#1114112;", "\xf4\x90\x80\x80"},
        {"a&#2097152;b", "ab"},
        {"&lt", "<"},
        {"&&amp;", "&&"},
        {"", ""},
    };
    for (const auto& [xml, text] : cases) EXPECT_EQ(xml_tree::xml2txt(xml), str(text)) << xml;
}

// CDATA is copied as it stands, up to "]]>"; text beside it counts unless it is only white space.
TEST(xml_tree, copies_cdata_literally) {
    // The blank between two sections disappears, giving "12", but blanks that belong to real text
    // stay. A section without an end runs to the end of the input.
    struct {
        const char* xml;
        const char* text;
    } const cases[] = {
        {"<![CDATA[x]]>", "x"},
        {"\r\n  <![CDATA[x]]>\r\n", "x"},
        {"<![CDATA[a]b\r\nc&amp;<d>]]>", "a]b\r\nc&amp;<d>"},
        {"a &amp; <![CDATA[&amp;]]> b", "a & &amp; b"},
        {"<![CDATA[1]]> <![CDATA[2]]>", "12"},
        {"<![CDATA[unclosed ] &amp;", "unclosed ] &amp;"},
        {"<![CDATA[]]>", ""},
    };
    for (const auto& [xml, text] : cases) EXPECT_EQ(xml_tree::xml2txt(xml), text) << xml;
}

TEST(xml_tree, escapes_text_that_reads_back_the_same) {
    const str text = "'\"&<>x\x01\xff";
    // Both kinds of quote are escaped so that the result also fits in an attribute. Control and
    // high bytes pass unchanged. Text that is already escaped is escaped again, since it has to
    // read back as it was.
    EXPECT_EQ(xml_tree::txt2xml(text), "&apos;&quot;&amp;&lt;&gt;x\x01\xff");
    EXPECT_EQ(xml_tree::xml2txt(xml_tree::txt2xml(text)), text);
    EXPECT_EQ(xml_tree::txt2xml("&amp;"), "&amp;amp;");

    const xml_tree written(str("<v a=\"") + xml_tree::txt2xml(text) + "\">" + xml_tree::txt2xml(text) +
                           "</v>");
    EXPECT_EQ(written.get_attribute("a"), text);
    EXPECT_EQ(written.get_content(), text);
}

// Whatever the input, the segments put together give it back, and every reading stays inside it.
TEST(xml_tree, takes_any_text_apart_without_losing_a_byte) {
    const char* const fragments[] = {
        "<a>", "</a>", "<b x=\"1>\">", "<c/>", "<!--", "-->", "<![CDATA[",   "]]>",
        "<?",  "?>",   "&amp;",        "&#",   "&",    ";",   "\"",          "'",
        "x",   " ",    "\r\n",         "<",    ">",    "/",   "<!DOCTYPE d>"};
    std::mt19937 random(11);
    for (int round = 0; round < 2000; ++round) {
        str text;
        // Takes 0 to 29 fragments, so an empty text can occur as well.
        for (int count = static_cast<int>(random() % 30); count > 0; --count)
            text += fragments[random() % std::size(fragments)];

        str joined, rest = text;
        while (!rest.empty()) {
            const str segment = xml_tree::get_segment(rest);
            // An empty segment would take nothing from rest, and the loop would go on for ever.
            ASSERT_FALSE(segment.empty()) << text;
            joined += segment;
            const xml_tree tree(segment);
            str output;
            // The results of these calls are not looked at; the calls have to cope with any
            // mixture and return.
            tree.get_subelements("a", output);
            tree.get_attribute("x");
        }
        ASSERT_EQ(joined, text);
        const xml_tree document(text, true);
        xml_tree::xml2txt(text);
    }
}

// What a whole document must be before a file is applied: the forms that files really take pass, and each
// fault is named with its line.
TEST(xml_check, whole_documents_pass_and_each_fault_is_named_with_its_line) {
    // Several of these faults pass the tree reader without complaint, such as an end tag of
    // another name or a number without digits. The checker has to stop them before anything is
    // applied.
    const struct {
        const char* name;
        const char* text;
        const char* fault; // empty: well-formed
        // Counts from 1, with 0 for a document without a fault. A fault found at the end takes the
        // line reached there: a declaration followed by a line break gives 2.
        int line;
    } cases[] = {
        {"the settings file's own form",
         "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<settings>\r\n <phone-settings>\r\n"
         "  <802_1x_username perm=\"RW\" />\r\n  <base_name perm=\"RW\">a &amp; b</base_name>\r\n"
         "  <user_name perm=\"RW\" idx=\"1\">x</user_name>\r\n </phone-settings>\r\n</settings>\r\n",
         "", 0},
        {"comments, instructions, CDATA and references",
         "<?xml version='1.0'?>\n<!-- made by hand -->\n<?style x?>\n<a b='1' c = \"&#60;&#x3E;&apos;\">"
         "<![CDATA[<not a tag> & ]]><!-- <b> --><?pi <x> ?>&#233;<c/></a>\n<!-- end -->\n",
         "", 0},
        {"bytes of any kind in text", "<?xml version=\"1.0\"?><a>\x01\xC3\xA4\xFF</a>", "", 0},
        {"no declaration", "<settings/>", "no XML declaration", 1},
        {"a declaration alone", "<?xml version=\"1.0\"?>\n", "no root element", 2},
        {"two roots", "<?xml version=\"1.0\"?><a/><b/>", "text after the root element", 1},
        {"an end tag of another element", "<?xml version=\"1.0\"?>\n<a>\n<b>\n</a>",
         "an end tag that closes another element", 4},
        {"an end tag with nothing open", "<?xml version=\"1.0\"?><a></a></a>", "text after the root element",
         1},
        {"a document cut in a tag", "<?xml version=\"1.0\"?><a><b x=\"1\"", "a tag that does not end", 1},
        {"a document cut in a comment", "<?xml version=\"1.0\"?><a><!-- x", "a comment that does not end", 1},
        {"a document cut in CDATA", "<?xml version=\"1.0\"?><a><![CDATA[x",
         "a CDATA section that does not end", 1},
        {"a '<' in a value", "<?xml version=\"1.0\"?><a b=\"<\"/>", "a '<' in an attribute value", 1},
        {"an attribute glued to the name", "<?xml version=\"1.0\"?><a b=\"1\"c=\"2\"/>",
         "a bad character in a tag", 1},
        {"an attribute without a value", "<?xml version=\"1.0\"?><a b/>", "an attribute without a value", 1},
        {"a bad character reference", "<?xml version=\"1.0\"?><a>&#x;&#12a;</a>", "a bad character reference",
         1},
        {"a DOCTYPE", "<?xml version=\"1.0\"?><!DOCTYPE a><a/>", "a declaration inside the document", 1},
    };
    for (const auto& c : cases) {
        const xml_check checked = check_xml_document(c.text);
        EXPECT_EQ(checked.well_formed, c.fault[0] == '\0') << c.name;
        // Compares characters, not pointers. A well-formed document must give an empty text here,
        // not a null pointer.
        EXPECT_STREQ(checked.fault, c.fault) << c.name;
        EXPECT_EQ(checked.line, c.line) << c.name;
    }
}

} // namespace
