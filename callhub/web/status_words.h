// The status page's own words for an identity's registration and for a call, in the base's language. The log
// keeps the records' technical texts (`registration::status`, `call::description`).
#pragma once

#include "runtime/string/str.h"

class call;
class registration;

str registration_in_words(const registration& entry);
str call_in_words(const call& record); // empty for a free record
