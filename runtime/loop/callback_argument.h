// A call to be made later: a plain function and its arguments, copied by value into a timer or a request.
// The function usually gets an index or a key and looks its object up again, since that may be gone by then.
// Copying costs no allocation: the string is shared, as str copies are. An empty closure calls nothing.
#pragma once

#include <type_traits>
#include <utility>

#include "runtime/string/str.h"

class sip_message;

class callback_argument {
public:
    constexpr callback_argument() = default;

    // Takes a lambda without captures too.
    template <class Function>
    requires std::is_convertible_v<Function, void (*)()> callback_argument(Function function)
        : kind_(CB_VOID), function_(function) {}

    callback_argument(void (*function)(const str&), str text)
        : kind_(CB_STR), function_(erase_type(function)), text_(std::move(text)) {}

    callback_argument(void (*function)(int), int number)
        : kind_(CB_INT), function_(erase_type(function)), number_(number) {}

    callback_argument(void (*function)(const str&, int), str text, int number)
        : kind_(CB_STR_INT), function_(erase_type(function)), text_(std::move(text)), number_(number) {}

    // Only the message's address is kept: it must outlive the closure.
    callback_argument(void (*function)(sip_message&), sip_message& message)
        : kind_(CB_SIP_MESSAGE), function_(erase_type(function)), message_(&message) {}

    // Made without a function, or from a null one: then it calls nothing.
    bool empty() const { return kind_ == CB_NONE || !function_; }

    // Call a copy when the function may destroy the closure's owner.
    void call() const {
        if (empty()) return;
        switch (kind_) {
        case CB_NONE: break;
        case CB_VOID: function_(); break;
        case CB_STR: function_taking<const str&>()(text_); break;
        case CB_INT: function_taking<int>()(number_); break;
        case CB_STR_INT: function_taking<const str&, int>()(text_, number_); break;
        case CB_SIP_MESSAGE: function_taking<sip_message&>()(*message_); break;
        }
    }

private:
    // The gaps are deliberate: 4 and 6 are shapes that no caller uses.
    enum kind { CB_NONE = 0, CB_VOID = 1, CB_STR = 2, CB_INT = 3, CB_STR_INT = 5, CB_SIP_MESSAGE = 7 };
    using any_function = void (*)();

    template <class Function>
    static any_function erase_type(Function function) {
        return reinterpret_cast<any_function>(function);
    }

    template <class... Parameters>
    auto function_taking() const -> void (*)(Parameters...) {
        return reinterpret_cast<void (*)(Parameters...)>(function_);
    }

    kind kind_ = CB_NONE;
    any_function function_ = nullptr;
    str text_;
    int number_ = 0;
    sip_message* message_ = nullptr;
};
