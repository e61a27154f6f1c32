// The runtime's own fonts and images, made by tools/qvassets and compiled
// in: fonts and the larger images as run-length streams (base/rle.h) decoded
// once at start-up into static buffers, the small images and the frame-rate
// font stored plainly. Also the game's custom menu fonts and the two
// crash-screen pictures of the system language, loaded from the disk.
//
// A decoded font is a font body; its 32-byte font record points at it, and
// the text fonts (small, medium, large, bold) name system_font_fallback as
// their next font, so characters they lack (a game's name in Japanese) come
// from there. A decoded or plain image is a whole bitmap record flagged not
// owned: freeLCDBitmap leaves it alone.
//
// Runtime thread only.
#ifndef QV_SYSTEM_SYSTEMASSETS_H
#define QV_SYSTEM_SYSTEMASSETS_H

#include <stddef.h>
#include <stdint.h>

#include "api/system_calls.h"
#include "gfx/bitmap.h"
#include "gfx/font.h"

#ifdef __cplusplus
extern "C" {
#endif

// The system fonts; null until initSystemAssets (or initSystemFont for the
// small one) has decoded and checked them, and null for one that failed.
extern LCDFont* system_font_small;
extern LCDFont* system_font;        // medium
extern LCDFont* system_font_large;  // 20 pixels
extern LCDFont* system_font_bold;   // 11 pixels, bold
extern LCDFont* menu_time_font;     // digits and colon of the menu clock
extern LCDFont* clock_digital_font; // digits and colon of the lock-screen clock
extern LCDFont* system_font_fallback;  // Japanese and other characters the text fonts lack
extern LCDFont* fps_font;           // digits of the frame-rate figure, from fps_font_data

// Run-length encoded bitmaps, decoded by initSystemAssets; null before or
// when decoding failed.
extern LCDBitmap* speechBubble_tl;
extern LCDBitmap* speechBubble_tr;
extern LCDBitmap* speechBubble_bl;
extern LCDBitmap* speechBubble_br;
extern LCDBitmap* qv_logo_image;
extern LCDBitmap* lock_button_arrow;
extern LCDBitmap* clock_splash_top;
extern LCDBitmap* clock_splash_mid;
extern LCDBitmap* clock_splash_bot;
extern LCDBitmap* battery_splash;

// Plainly stored bitmap records (use as (LCDBitmap*)name) and the body of
// the frame-rate font.
extern uint8_t battery_img_data[];
extern uint8_t battery_empty_img_data[];
extern uint8_t battery_charging_img_data[];
extern uint8_t lowpower_icon_data[];
extern uint8_t volume_background_img_data[];
extern uint8_t wifi_img_data[];
extern uint8_t checkbox_on_img_data[];
extern uint8_t checkbox_off_img_data[];
extern uint8_t plugin_1_data[];  // plug animation, 42 x 23 each
extern uint8_t plugin_2_data[];
extern uint8_t plugin_3_data[];
extern uint8_t plugin_4_data[];
extern uint8_t plugin_5_data[];
extern uint8_t plugin_6_data[];
extern uint8_t plugin_7_data[];
extern uint8_t plugin_8_data[];
extern uint8_t fps_font_data[];

// The eight plug images in order.
LCDBitmap* qv_pluginImage(int frame);  // frame 0-7; null outside

// Decodes every built-in asset (called by quorvane_init before anything
// draws). Failures print "font rle decoding failed" or "font validation
// failed" on standard output and leave that asset null. Idempotent.
void initSystemAssets(void);
// Decodes and checks only the small system font (and its fallback).
void initSystemFont(void);

// Custom menu fonts from the game's metadata: loaded as font files; on
// failure "localized font load failed: %i" is printed and the system font
// stays. A loaded font of the usual record form falls back to the system
// font for glyphs it lacks.
void loadCustomMenuTitleFont(const char* path);
void loadCustomMenuMessageFont(const char* path);
LCDFont* getCustomMenuTitleFont(void);    // else system_font_large
LCDFont* getCustomMenuMessageFont(void);  // else system_font_small
// Forgets both (their memory goes with the game heap).
void resetCustomMenuFonts(void);

// Crash-screen pictures: run-length streams of 240 rows of 52 bytes (the
// frame buffer's rows, 400 pixels and two spare bytes each), loaded raw
// from "/System/Assets/{os,game}_incompatible-{en,jp}.rle". The lengths are
// the bytes loaded, 0 when the last load failed.
#define QV_CRASH_PICTURE_ROWBYTES 52
#define QV_CRASH_PICTURE_ROWS 240
extern uint8_t os_incompatible_rle[];
extern uint8_t game_incompatible_rle[];
extern size_t os_incompatible_rle_length;
extern size_t game_incompatible_rle_length;
extern const size_t os_incompatible_rle_capacity;
extern const size_t game_incompatible_rle_capacity;
// Loads the two pictures of the language (1 Japanese, else English); a
// failure prints "load failed: %s" with the load error.
void loadCrashScreenImages(int language);

// The font files of "/System/Fonts/" the build makes (QV_SYSTEM_FONT_*_PATH,
// QV_UI_FONT_*_PATH) are named in api/system_calls.h.

#ifdef __cplusplus
}
#endif

#endif
