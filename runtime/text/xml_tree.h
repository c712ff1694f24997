// A shallow and forgiving XML reader. A tree is one element; its children are cut out of its body when they
// are asked for. What can't be recognised is empty; nothing is reported. Names are compared exactly. It knows
// no DOCTYPE, namespaces or character sets: a prefix is part of a name and bytes pass as they are.
#pragma once

#include "runtime/containers/slist.h"
#include "runtime/string/str.h"

class xml_tree {
public:
    // The text is one element, or with `skip_prolog` a document whose first named element is wanted. A
    // DOCTYPE's '>' closes nothing, so such a document gives an empty tree.
    explicit xml_tree(const str& text, bool skip_prolog = false);

    const str& get_name() const { return name_; }
    const str& get_body() const { return body_; } // raw
    str get_content() const { return xml2txt(body_); }
    str get_attribute(const str& name) const; // of the first of that name; only double quotes keep blanks
    slist<xml_tree> children() const;         // those with a name

    // The raw or the decoded body of the last child of that name. Without one, the output keeps its value.
    void get_subtree(const str& name, str& body) const;
    void get_subelements(const str& name, str& content) const;

    // Cuts the next element, declaration or comment off the text, with whatever stands before it, so a child
    // after other text is not recognised. When none is complete, that is all of the text. Markup counts only
    // in tags: a comment runs to "-->", CDATA to "]]>" and a declaration to "?>" whatever they hold.
    static str get_segment(str& text);

    // Escapes the five characters that XML reserves; all other bytes pass.
    static str txt2xml(const str& text);
    // Decodes the five entities, "&aquot;" and character references (into UTF-8), and copies CDATA as it
    // stands. Text beside CDATA is dropped when it is only white space.
    static str xml2txt(const str& xml);
    // A value in matching double or single quotes loses them; what is between goes through xml2txt when it
    // holds a '&', and stands as written otherwise, so "<![CDATA[" alone is text. Any other value comes as
    // written.
    static str att2txt(const str& quoted_value);

private:
    void parse(const str& text);
    int parse_attributes(const str& text, int at);
    bool find_last_child(const str& name, str& body) const;

    str name_;
    slist<str> attributes_; // as written: name="value"
    str body_;
};
