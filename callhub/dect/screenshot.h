// Handset screenshots: on a web request a handset sends its 128 x 128 screen in blocks of 64 pixels, which
// are collected into a 24-bit BMP. One screenshot at a time: a new request restarts the count and blanks the
// picture, and blocks of another handset, out of order or beyond the picture are refused.
#pragma once

#include "runtime/string/str.h"

constexpr int screen_pixels = 128;
constexpr int bmp_line_len = screen_pixels * 3;
constexpr int offset = 54; // the pixel data, after the file and info headers
constexpr int bmp_size = offset + screen_pixels * bmp_line_len;
constexpr int screen_block_pixels = 64;
constexpr int screen_block_count = screen_pixels * screen_pixels / screen_block_pixels;

// Top-down as the handset sends it; the web copy has the bottom-up rows of BMP files.
extern str screen_bmp;
extern str screen_bmp_invert;
extern int screenshot_handset; // 1-based, the handset asked last
extern int screenshot_block;   // the next expected block

void init_screen_bmp();
void dect_request_screenshot(int handset_index);
void dect_handle_screen_data(int channel, const str& data);
void dect_respond_screen_data(int channel, int handset, unsigned char status, unsigned char b2,
                              unsigned char b3);
void invert_screen_bmp();
