#include "callhub/directory/identity_data.h"

#include "callhub/shell/settings/language.h"

identity_data identities[identity_count];

namespace {

constexpr int first_group_text = 67; // the language texts of groups 1-4 follow it

} // namespace

void init_directories() {
    identity_data::init_adrbook();
    identity_data::init_groups();
}

void add_provisioned_entry(int identity, const str& name, const str& number) {
    if (!is_identity(identity) || name.empty() || number.empty()) return;
    vcard card;
    card.set_name(name);
    card.set_office_phone(number);
    adrbook& book = identities[identity].book;
    card.save(book);
    book.add_entry(card);
}

void identity_data::init_adrbook() {
    for (int identity = 0; identity < identity_count; ++identity) init_book(identity);
}

void identity_data::init_book(int identity) {
    adrbook& book = identities[identity].book;
    book.directory = vcard::get_path(identity);
    book.load();
}

void identity_data::clear_adrbooks() {
    for (identity_data& identity : identities) identity.book.clear();
}

void identity_data::init_groups() {
    for (int identity = 0; identity < identity_count; ++identity) init_grps(identity);
}

void identity_data::init_grps(int identity) {
    for (int group = 0; group < group_count; ++group) {
        str& name = identities[identity].group_names[group];
        if (name.empty()) name = lang_get(first_group_text + group);
    }
}
