// The photo transfer to a ringing handset: the picture is chosen when the call alerts, and the handset then
// fetches it block by block.
//
//   first block  | more | block (2) | width | height | kind a | kind b | 124 pixel bytes | sum (2) |
//   later block  | more | block (2) | 128 pixel bytes, the last block what is left          | sum (2) |
//
// more is 1 while blocks follow; the sum is the 16-bit sum of every byte after the block number.
#include "callhub/dect/photo.h"

#include <algorithm>

#include "callhub/dect/frame.h"
#include "callhub/dect/link.h"
#include "callhub/directory/identity_data.h"
#include "callhub/identity/handset.h"
#include "callhub/identity/registration.h"
#include "callhub/shell/settings/language.h"
#include "callhub/shell/settings/setting_table.h"
#include "runtime/log/log.h"
#include "runtime/string/bytes.h"

photo_picture_request photo_picture;

namespace {

constexpr int first_block_bytes = 124;
constexpr int block_bytes = 128;
constexpr int width_byte = 18, height_byte = 22; // of the bitmap header
constexpr int sum_from = 3;
constexpr uint8_t photo_stop = 2;

unsigned sum_of(const str& bytes, int from) {
    unsigned sum = 0;
    for (int i = from; i < bytes.length(); ++i) sum += bytes[i];
    return sum & 0xFFFF;
}

// The avatar file is a BMP of the photo's size, bottom row first; the handset takes the top row first.
str avatar_picture() {
    const str file = str::read_file(path_to_http_files + "img/avatar.bmp");
    const str picture =
        invert_photo_picture(invert_color(file, avatar_pixel_offset), photo_height, photo_width);
    // The closing bytes that a decoded photo has too: without them the last block would lose a pixel.
    return picture.length() > photo_pixel_offset ? picture + str('\0', photo_trailer_bytes) : picture;
}

} // namespace

bool photo_picture_request::is_last_block() const {
    return next_byte + block_bytes >= picture.length();
}

void offer_photo_picture(const str& picture) {
    photo_picture.picture = picture;
    photo_picture.next_byte = photo_pixel_offset;
    photo_picture.kind_a = 4;
    photo_picture.kind_b = 5;
    photo_picture.block = 0;
}

bool has_photo_picture(const str& number, int handset_index) {
    if (number.empty()) return false;
    if (!is_handset_slot(handset_index)) {
        log_line(LOG_DECT, 5, "Wrong handset in has_photo_picture");
        return false;
    }
    const int identity = registration::find_first_registration(reg_handsets[handset_index].ipui);
    if (!is_identity(identity)) {
        log_line(LOG_DECT, 5, "No identitiy in has_photo_picture");
        return false;
    }
    log_line(LOG_DECT, 6, "Check phonebook of Id %d for photo picture", identity);
    bool found = false;
    const str jpeg = identities[identity].book.get_photo_picture_data(number, found);
    if (!jpeg.empty()) {
        offer_photo_picture(invert_color(decompress_jpeg(jpeg), photo_pixel_offset));
        log_line(LOG_DECT, 6, "Phonebook entry with picture found, needs handling");
        return true;
    }
    if (!found) {
        log_line(LOG_DECT, 6, "Phonebook entry not found");
        return false;
    }
    log_line(LOG_DECT, 6, "Phonebook found, but no picture, show Avatar");
    offer_photo_picture(avatar_picture());
    return true;
}

// A stop holds the transfer where it is; the handset may go on later from there. The first block is always
// sent, whatever the request says.
void dect_handle_photo_picture(int channel, const str& data) {
    photo_picture_request& photo = photo_picture;
    if (photo.picture.empty()) return;
    if (photo.block > 0 && data[0] == photo_stop) return;

    const bool last = photo.is_last_block();
    byte_writer answer;
    answer.u8(last ? 0 : 1).u16(photo.block);
    int capacity = block_bytes;
    if (photo.block == 0) {
        answer.u8(photo.picture[width_byte]).u8(photo.picture[height_byte]).u8(photo.kind_a).u8(photo.kind_b);
        capacity = first_block_bytes;
    }
    const int end = last ? photo.picture.length() - photo_trailer_bytes : photo.picture.length();
    answer.bytes(photo.picture.substr(photo.next_byte, std::clamp(end - photo.next_byte, 0, capacity)));
    photo.next_byte += capacity;
    ++photo.block;
    if (last) photo.picture.clear();

    const str message = answer.result();
    cmd_tunnel(channel, DECT_MSG_PHOTO, message + byte_writer().u16(sum_of(message, sum_from)).result());
}

void dect_photo_request(int channel, const str& data) {
    dect_handle_photo_picture(channel, data);
    dect_answer_ping(channel, data);
}
