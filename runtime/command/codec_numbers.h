// The codec numbers of the command protocol, the same in both programs. A number without a meaning of its own
// is taken as PCMU by the media process.
#pragma once

enum codec_number {
    CODEC_L16,
    CODEC_PCMU,
    CODEC_PCMA,
    CODEC_G729,
    CODEC_GSM,
    CODEC_G722,
    CODEC_G726_32,
    CODEC_TELEPHONE_EVENT,
};
