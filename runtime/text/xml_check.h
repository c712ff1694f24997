// Whether a text is one whole XML document (XML 1.0, section 2.1): a declaration, one root element whose
// tags nest and close, attributes quoted, references known, and nothing after the root but comments,
// processing instructions and white space. xml_tree forgives whatever it can; a file that is to be applied
// whole or not at all is first checked here.
//
// Two concessions to the files that exist: a name may begin with a digit (the settings file holds
// 802_1x_username), and bytes are not checked against the XML character classes, since settings are
// binary-safe. A DOCTYPE is refused, as xml_tree would read such a document as empty.
#pragma once

#include "runtime/string/str.h"

struct xml_check {
    bool well_formed = false;
    int line = 0;           // of the first fault, from 1
    const char* fault = ""; // what is wrong there, in a few words
    str unclosed;           // the element that was still open there, when one was
    explicit operator bool() const { return well_formed; }
};

xml_check check_xml_document(const str& document);

// "not well-formed XML: an end tag that closes another element in line 3, where <ntp_server> is open"
str describe_fault(const xml_check& checked);
