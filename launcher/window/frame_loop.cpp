// The launcher window's frame loop: the ImGui context with its SDL glue and
// OpenGL 3 backend, fonts, the launcher image set, the mod preparation, the
// event routing, the scripted debug steps and the present.
#include <backends/imgui_impl_opengl3.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "core/checked_file.h"
#include "launcher/bindings/bindings.h"
#include "launcher/bindings/hotkeys.h"
#include "launcher/launcher_common.h"
#include "launcher/model/model.h"
#include "launcher/platform/cover_art.h"
#include "launcher/platform/emoji.h"
#include "launcher/platform/moderation.h"
#include "launcher/window/netplay_text.h"
#include "launcher/window/commit_job.h"
#include "launcher/window/config_cards.h"
#include "launcher/window/debug_script.h"
#include "launcher/window/gamepads.h"
#include "launcher/window/imgui_compat.h"
#include "launcher/window/imgui_sdl.h"
#include "launcher/window/panels.h"
#include "launcher/window/screens.h"
#include "platform/sdl/lsan_quiet.h"
#include "platform/sdl/sdl_library.h"
#include "platform/sdl/sdl_video.h"
#include "render/gl/gl_api.h"

using fennrel::platform::sdl;

namespace fennrel::launcher_window {

// Points at the caller's theme while launcher_backend_run is at work and is null again once it
// returns, so drawing code may read it only during a run.
const LauncherTheme* g_th = nullptr;

namespace {

// Texture handles that belong to the GL context: load_images fills them once the OpenGL backend is
// up, and free_images gives them back before it shuts down.
ImageSet g_images;
// Only the first g_pad_count records count. Polling stops while a commit job runs, so they then
// hold the state from before the job.
LauncherPadInfo g_pads[8];
int g_pad_count = 0;
bool g_gamepad_used = false;
// The previous frame's navigation state. Comparing it with the new one finds the single frame on
// which pad navigation switches on.
bool g_pad_nav_on = false;

// Pairs of first and last code point, closed by 0. ImGui keeps the pointer instead of copying the
// list, so both tables need static storage.
const ImWchar kRanges[] = {0x0020, 0x00FF, 0x2010, 0x2027, 0};
const ImWchar kSymbolRanges[] = {0x2000, 0x206F, 0x2190, 0x21FF, 0x2300, 0x23FF, 0x2460, 0x24FF, 0x25A0, 0x25FF,
                                 0x2600, 0x26FF, 0x2700, 0x27BF, 0x2B00, 0x2BFF, 0};

// Only a regular font file of at most 64 MiB is handed to ImGui (a FIFO in
// its place would hold the launcher up); any other entry is named, and the
// built-in font serves.
bool font_file_opens(const std::string& path) {
    if (path.empty()) return false;
    psx_file::Outcome got;
    // The file is opened only as a test and closed again; ImGui opens the path itself afterwards.
    // A missing font stays silent, while any other refusal prints its reason.
    FILE* f = psx_file::fopen_regular(path.c_str(), 64u << 20, got);
    if (f) std::fclose(f);
    else if (got.refusal != psx_file::Refusal::missing)
        std::fprintf(stderr, "[launcher] font %s is not read (%s)\n", path.c_str(), got.reason().c_str());
    return f != nullptr;
}

ImVec4 c4(const LauncherTheme& t, int i) { return ImVec4(t.colors[i][0], t.colors[i][1], t.colors[i][2], t.colors[i][3]); }

// Starts from a fresh ImGuiStyle instead of editing the current one, so repeated calls give the
// same result and a field not set here returns to ImGui's default. Sizes go in unscaled, because
// only the fonts are rasterised at the display scale.
void apply_style(const LauncherTheme& t) {
    ImGuiStyle style;
    ImGui::StyleColorsDark(&style);
    ImVec4* c = style.Colors;
    c[ImGuiCol_Text] = c4(t, 11);
    c[ImGuiCol_TextDisabled] = c4(t, 12);
    c[ImGuiCol_WindowBg] = c4(t, 0);
    c[ImGuiCol_ChildBg] = c4(t, 2);
    c[ImGuiCol_PopupBg] = c4(t, 2);
    c[ImGuiCol_Border] = c4(t, 6);
    c[ImGuiCol_FrameBg] = c4(t, 4);
    c[ImGuiCol_FrameBgHovered] = c[ImGuiCol_FrameBgActive] = c4(t, 5);
    c[ImGuiCol_ScrollbarBg] = c4(t, 2);
    c[ImGuiCol_ScrollbarGrab] = c4(t, 6);
    c[ImGuiCol_ScrollbarGrabHovered] = c4(t, 5);
    c[ImGuiCol_CheckMark] = c4(t, 7);
    // Buttons and tabs share three theme colours: 4 at rest, 5 under the pointer, 7 while pressed
    // or selected.
    c[ImGuiCol_Button] = c4(t, 4);
    c[ImGuiCol_ButtonHovered] = c4(t, 5);
    c[ImGuiCol_ButtonActive] = c4(t, 7);
    c[ImGuiCol_Header] = c[ImGuiCol_HeaderHovered] = c4(t, 5);
    c[ImGuiCol_HeaderActive] = c4(t, 7);
    c[ImGuiCol_Separator] = c4(t, 6);
    c[ImGuiCol_NavHighlight] = c4(t, 15);
    c[ImGuiCol_PlotHistogram] = c4(t, 7);
    c[ImGuiCol_Tab] = c4(t, 4);
    c[ImGuiCol_TabHovered] = c4(t, 5);
    c[ImGuiCol_TabActive] = c4(t, 7);
    style.WindowPadding = ImVec2(t.metrics[7], t.metrics[7]);
    style.WindowRounding = style.ChildRounding = t.metrics[9];
    style.ChildBorderSize = 1;
    style.FramePadding = ImVec2(t.metrics[6], t.metrics[5]);
    style.FrameRounding = style.GrabRounding = t.metrics[8];
    style.FrameBorderSize = 1;
    style.ItemSpacing = ImVec2(t.metrics[6], t.metrics[5]);
    ImGui::GetStyle() = style;
}

// Fonts at the display scale: rasterised at size x scale and drawn at
// 1 / scale (this ImGui has no rasterizer density).
void apply_scale(const LauncherTheme& t, float scale, const std::string& main_font, const std::string& symbols) {
    ImGuiIO& io = ImGui::GetIO();
    // A scale of 0 or less counts as 1, since the density is a divisor further down.
    const float density = scale > 0 ? scale : 1.0f;
    // With size 18 and scale 1.5 the glyphs are rasterised at 27 pixels and drawn at a factor of 1
    // / 1.5, so layout still sees 18 units.
    const float size = t.metrics[11] > 0 ? t.metrics[11] : 18.0f;
    // Drops every font and custom rectangle, so earlier ImFont pointers die here. ImGui locks the
    // atlas between NewFrame and Render, which is why the loop calls this before NewFrame.
    io.Fonts->Clear();
    ImFontConfig cfg;
    cfg.OversampleH = cfg.OversampleV = 2;
    ImFont* font = nullptr;
    if (font_file_opens(main_font)) font = io.Fonts->AddFontFromFileTTF(main_font.c_str(), size * density, &cfg, kRanges);
    if (!font) {
        ImFontConfig def;
        def.SizePixels = size * density;
        io.Fonts->AddFontDefault(&def);
    }
    if (font_file_opens(symbols)) {
        // Merge mode adds the glyphs to the font added last, so this has to follow the main font
        // directly. Codes 0x2010 to 0x2027 are in both range lists; ImGui keeps a glyph that is
        // already there, so the main font wins.
        ImFontConfig merge = cfg;
        merge.MergeMode = true;
        merge.PixelSnapH = true;
        io.Fonts->AddFontFromFileTTF(symbols.c_str(), size * density, &merge, kSymbolRanges);
    }
    // Emoji pictures (flags from the sheet) as glyphs of the main font, at
    // the private-use codes the chat and name texts carry.
    fennrel::netplay_ui::emoji_set_pixel_height(int(size * density));
    // The loaded font, or else the first one in the atlas, which is then the built-in font.
    ImFont* target = font ? font : io.Fonts->Fonts.empty() ? nullptr : io.Fonts->Fonts[0];
    std::vector<std::pair<int, const fennrel::netplay_ui::EmojiSprite*>> rects;
    if (target)
        for (const fennrel::netplay_ui::EmojiSprite& e : fennrel::netplay_ui::emoji_sprites())
            if (e.rendered && e.width > 0 && e.height > 0)
                rects.push_back({io.Fonts->AddCustomRectFontGlyph(target, ImWchar(e.code), e.width, e.height,
                                                                  float(e.width + 1), ImVec2(0, 0)),
                                 &e});
    // The emoji rectangles must be reserved before Build, which gives them their place in the
    // atlas; their pixels can be written only afterwards.
    io.Fonts->Build();
    if (!rects.empty()) {
        unsigned char* tex = nullptr;
        int tw = 0, thh = 0;
        // The RGBA buffer belongs to the atlas. CreateFontsTexture asks for the same buffer later,
        // so pixels written here reach the GPU.
        io.Fonts->GetTexDataAsRGBA32(&tex, &tw, &thh);
        for (const auto& [id, e] : rects) {
            const ImFontAtlasCustomRect* r = io.Fonts->GetCustomRectByIndex(id);
            if (!r || !tex) continue;
            // Copies one row at a time, four bytes per pixel. In an atlas 512 wide, a sprite at X
            // 10, Y 20 starts at byte (20 * 512 + 10) * 4 = 41000. Rows below the atlas are
            // skipped and the width is cut at its right edge.
            for (int y = 0; y < e->height && r->Y + y < thh; ++y)
                std::memcpy(tex + (size_t(r->Y + y) * size_t(tw) + r->X) * 4, &e->pixels[size_t(y) * size_t(e->width) * 4],
                            size_t(std::min<int>(e->width, tw - r->X)) * 4);
        }
    }
    // Called once the sprites are in the atlas; the frame loop asks emoji_atlas_dirty on each pass
    // and returns here when a rebuild is due.
    fennrel::netplay_ui::emoji_atlas_clean();
    io.FontGlobalScale = 1.0f / density;
    // The GL texture still shows the old atlas, so it is replaced after the new pixels are
    // complete.
    ImGui_ImplOpenGL3_DestroyFontsTexture();
    ImGui_ImplOpenGL3_CreateFontsTexture();
    apply_style(t);
}

void load_images(LauncherModel* m) {
    // A cover fetched earlier (launcher-cover.jpg in the user folder) stands
    // in for the box art when it passes the cover check.
    const std::string cover = user_file(m, "launcher-cover.jpg");
    if (launcher_cover_check_file(cover.c_str(), nullptr, nullptr)) g_images.boxart = launcher_texture_load(cover.c_str());
    const char* box = m->has_game ? m->game.boxart_path : nullptr;
    // Box art is tried in order: the fetched cover, then the game's own path, then boxart.tga.
    // This load runs only if the cover gave no texture.
    if (!g_images.boxart.texture)
        g_images.boxart = launcher_texture_load(asset(box && *box ? box : "assets/img/boxart.tga").c_str());
    const char* pad = m->profile && m->profile->pad_image ? m->profile->pad_image : "pad.tga";
    const std::string pad_path = asset((std::string("assets/img/") + pad).c_str());
    // A TGA header is 18 bytes long and byte 16 holds the bits per pixel. At 32 the picture has
    // its own alpha and loads as it is; another depth, or a file too short or missing, goes to the
    // colour key loader.
    unsigned char header[18] = {};
    psx_file::Outcome opened;  // the picture's reader names a special file
    FILE* f = psx_file::fopen_regular(pad_path.c_str(), 0, opened);
    const size_t got = f ? std::fread(header, 1, sizeof header, f) : 0;
    if (f) std::fclose(f);
    g_images.pad = got == 18 && header[16] == 32 ? launcher_texture_load(pad_path.c_str())
                                                 : launcher_texture_load_colorkey(pad_path.c_str(), 24);
    const char* brand = m->profile && m->profile->brand_image ? m->profile->brand_image : "brand_mark.tga";
    // A null brand name in the profile selects brand_mark.tga, while an empty one means no brand
    // picture at all.
    if (*brand) g_images.brand = launcher_texture_load(asset((std::string("assets/img/") + brand).c_str()).c_str());
    g_images.verdict_ok = launcher_texture_load(asset("assets/img/verdict_ok.tga").c_str());
    g_images.verdict_warn = launcher_texture_load(asset("assets/img/verdict_warn.tga").c_str());
    g_images.verdict_bad = launcher_texture_load(asset("assets/img/verdict_bad.tga").c_str());
    g_images.verdict_none = launcher_texture_load(asset("assets/img/verdict_none.tga").c_str());
    g_images.memcard = launcher_texture_load(asset("assets/img/memcard.tga").c_str());
}

void free_images() {
    for (LauncherTexture* t : {&g_images.boxart, &g_images.pad, &g_images.brand, &g_images.verdict_ok,
                               &g_images.verdict_warn, &g_images.verdict_bad, &g_images.verdict_none,
                               &g_images.memcard})
        launcher_texture_free(t);
    // The reset matters for a second run: load_images tests boxart.texture, and an old handle
    // there would pass for a loaded cover.
    g_images = ImageSet{};
}

// While this is true, the frame loop sends events to capture_event instead of ImGui and keeps pad
// navigation off.
bool capture_running(const LauncherModel* m) {
    return m->capture_active || m->hk_capture_active || m->camera_capture_active;
}

// Binding capture: the keys a capture takes before ImGui sees them. Escape
// cancels; the captured key or pad value goes to the model's capture, and a
// player's key also to the keyboard bindings file at once.
void capture_event(LauncherModel* m, const SDL_Event& e) {
    // Ends all three kinds of capture without asking which one is active. As this comes first,
    // Escape itself cannot be captured as a key.
    if (e.type == SDL_KEYDOWN && e.key.keysym.sym == SDLK_ESCAPE) {
        launcher_model_cancel_capture(m);
        launcher_model_cancel_hk_capture(m);
        launcher_model_cancel_camera_capture(m);
        return;
    }
    if (m->hk_capture_active) {
        // A hotkey: modifiers alone wait for the key they go with;
        // Backspace unbinds the hotkey; any other key replaces its slot.
        if (e.type != SDL_KEYDOWN || e.key.repeat) return;
        const SDL_Keycode k = e.key.keysym.sym;
        if (k == SDLK_LCTRL || k == SDLK_RCTRL || k == SDLK_LALT || k == SDLK_RALT || k == SDLK_LSHIFT ||
            k == SDLK_RSHIFT || k == SDLK_LGUI || k == SDLK_RGUI)
            return;
        // The mask keeps SDL's Shift (0x0003), Ctrl (0x00C0) and Alt (0x0300) bits, so lock keys
        // do not become part of a hotkey: left Ctrl with Num Lock on, 0x1040, is stored as 0x0040.
        if (k == SDLK_BACKSPACE) launcher_binds_set_hotkey(m, m->hk_index, 0, 0);
        else launcher_binds_set_hotkey_slot(m, m->hk_index, m->hk_slot, int32_t(k), uint32_t(e.key.keysym.mod) & 0x03C3u);
        // Cancelling is also how a finished capture is closed; the hotkey has been stored by then.
        launcher_model_cancel_hk_capture(m);
        return;
    }
    // A camera capture takes no key: a key press ends it, and other events are swallowed.
    if (m->camera_capture_active) {
        if (e.type == SDL_KEYDOWN) launcher_model_cancel_camera_capture(m);
        return;
    }
    // An assist shortcut gets both the key code and the scancode. The capture is not closed here,
    // and events other than a fresh key press are dropped.
    if (m->capture_active && m->capture_assist && !m->capture_pad) {
        if (e.type == SDL_KEYDOWN && !e.key.repeat)
            assist_shortcut_key_captured(m, int32_t(e.key.keysym.sym), int32_t(e.key.keysym.scancode),
                                         uint32_t(e.key.keysym.mod));
        return;
    }
    if (!m->capture_pad) {
        // While all buttons are mapped in turn, auto-repeat is ignored; a key held a little too
        // long would otherwise fill the following buttons as well.
        if (e.type == SDL_KEYDOWN && !(e.key.repeat && m->map_all_active)) {
            // A fresh Backspace gives 0, which SDL uses for no key, and so clears the slot. Other
            // keys are stored by scancode, their position on the keyboard, whereas hotkeys store
            // the key code.
            const int code = e.key.keysym.sym == SDLK_BACKSPACE && !e.key.repeat ? 0 : int(e.key.keysym.scancode);
            // The page is clamped to 0..7, so page 9 counts as 7. The binding functions number
            // players from 1, hence player + 1 below.
            const int player = m->config_page < 0 ? 0 : m->config_page > 7 ? 7 : m->config_page;
            // Only targets below the active button count are a player's buttons. Higher targets
            // reach the model alone and leave the bindings untouched.
            if (m->capture_active && !m->capture_assist &&
                m->capture_target < launcher_model_active_button_count(m, player > 0 ? 1 : 0))
                launcher_binds_set_button_slot(m, player + 1, m->capture_target, m->capture_slot, code);
            // The model must have the code before the next step, as advancing or closing the
            // capture leaves the current target.
            launcher_model_set_captured_key(m, code);
            if (m->map_all_active) launcher_model_map_all_advance(m);
            else launcher_model_cancel_capture(m);
        }
        return;
    }
    // A player's gamepad source goes to the profile of the player's
    // controller in input.ini at once.
    const int pad_player = m->config_page < 0 ? 0 : m->config_page > 7 ? 7 : m->config_page;
    // The same target test as for keys; assist captures never reach the controller profile.
    const bool to_profile = m->capture_active && !m->capture_assist &&
                            m->capture_target < launcher_model_active_button_count(m, pad_player > 0 ? 1 : 0);
    if (e.type == SDL_CONTROLLERBUTTONDOWN) {
        if (to_profile) launcher_binds_set_pad_button(m, pad_player + 1, m->capture_target, 1, e.cbutton.button, 0);
        // Buttons are passed on as number + 1, so SDL's button 0 arrives as 1.
        launcher_model_set_captured_pad(m, int(e.cbutton.button) + 1);
        if (m->map_all_active) launcher_model_map_all_advance(m);
        else launcher_model_cancel_capture(m);
    } else if (e.type == SDL_CONTROLLERAXISMOTION && (e.caxis.value >= 20000 || e.caxis.value <= -20000)) {
        // Only a push of at least 20000 out of 32767, about 61 percent, gets this far, so a
        // slightly off-centre stick does not end the capture. The profile takes kind 2 for an
        // axis, with its direction as 1 or -1.
        if (to_profile)
            launcher_binds_set_pad_button(m, pad_player + 1, m->capture_target, 2, e.caxis.axis,
                                          e.caxis.value >= 0 ? 1 : -1);
        // Axes start at 100 with two values each, the negative side first: axis 0 pushed negative
        // gives 100, axis 2 pushed positive gives 100 + 4 + 1 = 105.
        launcher_model_set_captured_pad(m, 100 + e.caxis.axis * 2 + (e.caxis.value >= 0 ? 1 : 0));
        if (m->map_all_active) launcher_model_map_all_advance(m);
        else launcher_model_cancel_capture(m);
    }
}

// Turns window coordinates into the units the screens are laid out in: at a ratio of 2, x = 301
// becomes 150, the fraction being cut. A ratio of 1, 0 or less leaves the event unchanged.
void scale_mouse(SDL_Event& e, float r) {
    if (r == 1.0f || r <= 0) return;
    if (e.type == SDL_MOUSEMOTION) {
        e.motion.x = int(e.motion.x / r);
        e.motion.y = int(e.motion.y / r);
        e.motion.xrel = int(e.motion.xrel / r);
        e.motion.yrel = int(e.motion.yrel / r);
    } else if (e.type == SDL_MOUSEBUTTONDOWN || e.type == SDL_MOUSEBUTTONUP) {
        e.button.x = int(e.button.x / r);
        e.button.y = int(e.button.y / r);
    }
}

void draw_preparing(LauncherModPreparation& job) {
    // Cancelling is offered only for a job with a progress callback. Without one, a close request
    // waits for the job to run to its end.
    const bool can_report = job.commit_progress != nullptr;
    if (job.close_when_done && can_report) job.cancel_requested.store(true);
    const ImGuiViewport* vp = ImGui::GetMainViewport();
    draw_crt_background(vp->Pos, vp->Size);
    ImGui::SetNextWindowPos(ImVec2(vp->Pos.x + vp->Size.x * 0.5f, vp->Pos.y + vp->Size.y * 0.5f), ImGuiCond_Always,
                            ImVec2(0.5f, 0.5f));
    // A height of 0 lets ImGui fit the window to its content, which changes with the progress
    // text.
    ImGui::SetNextWindowSize(ImVec2(420, 0));
    ImGui::PushStyleColor(ImGuiCol_WindowBg, th_color(0));
    ImGui::Begin("Preparing game##launch_commit", nullptr,
                 ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoCollapse |
                     ImGuiWindowFlags_NoSavedSettings);
    ImGui::TextUnformatted(launcher_i18n_text("Preparing your game..."));
    float fraction = -1;
    char text[1024];
    job.read_progress(&fraction, text, sizeof text);
    progress_bar(fraction, ImVec2(ImGui::GetContentRegionAvail().x, 12));
    // The job's text goes through "%s", so a percent sign in it is not read as a format.
    if (text[0]) ImGui::TextWrapped("%s", text);
    ImGui::TextWrapped("%s", launcher_i18n_text(job.close_when_done ? "Closing when preparation finishes."
                                                                   : "Checking and preparing your selected content. Please wait."));
    if (can_report && !job.cancel_requested.load()) {
        if (ImGui::Button(launcher_i18n_text("Cancel"))) job.cancel_requested.store(true);
    } else if (job.cancel_requested.load()) {
        ImGui::TextUnformatted(launcher_i18n_text("Canceling preparation..."));
    }
    ImGui::End();
    ImGui::PopStyleColor();
}

// Null clears the message like an empty text. The 256 has to agree with the size of the shared
// buffer.
void set_mod_error(const char* text) { copy_str(launcher_window_mod_error(), 256, text ? text : ""); }

}  // namespace

ImageSet& images() { return g_images; }

// Returns the shared array itself; the next poll overwrites it, so callers should not hold on to
// it across frames.
const LauncherPadInfo* attached_pads(int* count) {
    if (count) *count = g_pad_count;
    return g_pads;
}

// Joins with forward slashes: base "C:\game" and "img\pad.tga" give "C:/game/img/pad.tga". An
// absolute path ignores the base, an empty base leaves the relative path as it is, and null counts
// as empty.
std::string asset_in(const std::string& base_in, const char* relative) {
    std::string in = relative ? relative : "";
    for (char& c : in)
        if (c == '\\') c = '/';
    // Setting bit 0x20 lowers the letter, so 'C' and 'c' both match. "C:file" without a slash is
    // not taken as a drive path. The length test also ensures that relative is not null when its
    // third character is read.
    const bool drive = in.size() >= 3 && ((in[0] | 0x20) >= 'a' && (in[0] | 0x20) <= 'z') && in[1] == ':' &&
                       (relative[2] == '/' || relative[2] == '\\');
    if ((!in.empty() && in[0] == '/') || drive) return in;
    std::string base = base_in;
    for (char& c : base)
        if (c == '\\') c = '/';
    if (!base.empty() && base.back() != '/' && !in.empty()) base += '/';
    return base + in;
}

std::string asset(const char* relative) {
    // SDL is asked once, on the first call, and its allocated string is freed after copying. If
    // SDL has no base path, assets resolve against the working directory.
    static const std::string base = [] {
        char* b = sdl().SDL_GetBasePath();
        std::string s = b ? b : "";
        if (b) sdl().SDL_free(b);
        return s;
    }();
    return asset_in(base, relative);
}

}  // namespace fennrel::launcher_window

using namespace fennrel::launcher_window;

extern "C" {

const char* launcher_backend_name(void) { return "Dear ImGui"; }

// Runs until the model's action leaves 0 or a quit is requested, then tears everything down and
// returns the action. Null arguments or a wrong ImGui version return 2 before a context exists, so
// nothing needs undoing there.
int32_t launcher_backend_run(LauncherPlatform* platform, LauncherModel* model, const LauncherTheme* theme) {
    if (!platform || !model || !theme) return 2;
    launcher_boot_timing_mark("vui:backend_run:begin");
    if (!imgui_version_ok()) {
        std::fprintf(stderr, "[launcher] Dear ImGui %s is not the 1.86 this launcher is built for\n", ImGui::GetVersion());
        return 2;
    }
    ImGuiContext* context = ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    io.ConfigFlags |= ImGuiConfigFlags_NavEnableKeyboard;
    // Without a file name ImGui neither reads nor writes its own settings file.
    io.IniFilename = nullptr;
    // These flags are globals and would otherwise carry over from an earlier run.
    g_gamepad_used = false;
    g_pad_nav_on = false;
    const char* nav_always_env = std::getenv("KTL_NAV_ALWAYS");
    const bool nav_always = nav_always_env && nav_always_env[0] == '1';
    g_th = theme;
    imgui_sdl_init(platform->window);
    {
        fennrel::platform::LsanQuiet quiet;
        ImGui_ImplOpenGL3_Init("#version 330");
    }
    launcher_boot_timing_mark("vui:imgui_gl_ready");
    // Other code reaches the job through the published pointer, so it has to be withdrawn before
    // this object is destroyed.
    auto state = std::make_unique<LauncherModPreparation>();
    launcher_commit_state_publish(state.get());
    set_mod_error("");
    load_images(model);
    launcher_boot_timing_mark("vui:textures_loaded");
    {
        // Flags for names and chat, and the moderation list of the online
        // screens (kept beside the settings file).
        const std::string flags = asset("assets/img/flags.png");
        const int have_flags = marl_emoji_flags_load(flags.c_str());
        std::fprintf(stderr, "[launcher] emoji: colour backend %s, flags %s\n", marl_emoji_backend_name(),
                     have_flags ? "from the sheet" : "not loaded (drawn as letters)");
        marl_moderation_load(model->user_folder[0] ? model->user_folder : ".");
    }
    const std::string main_font = asset("assets/fonts/LatoLatin-Regular.ttf");
    const std::string symbols = asset("assets/fonts/NotoSansSymbols2-Regular.ttf");
    launcher_debug_init();
    const char* smoke = std::getenv("KTL_SMOKE_FRAMES");
    // An unset variable, or text that is not a number, gives 0, which means no limit.
    const int smoke_limit = smoke ? std::atoi(smoke) : 0;
    int frames = 0;
    bool first_frame = true;
    // No positive scale equals 0, so the first pass builds the fonts before any frame begins.
    float built_scale = 0;
    const MarlLauncherCModProvider* provider = model->has_game ? model->game.mod_provider : nullptr;
    const bool resume = model->has_game && model->game.resume_mode;

    // A running job keeps the loop alive even after a quit or a chosen action, so the window goes
    // on drawing until the result is collected.
    while ((model->action == 0 && platform->quit_requested != 1) || state->running) {
        LauncherModPreparation& job = *state;
        // The order of the cases decides: a close outranks a cancel, and a cancel outranks
        // success, so a job that finished despite being cancelled does not start the game. Cancel
        // and failure both end the launch and open view 4 with a message.
        if (job.collect()) {
            if (job.close_when_done || platform->quit_requested == 1) {
                platform->quit_requested = 1;
            } else if (job.cancel_requested.load()) {
                std::snprintf(job.prep_error, sizeof job.prep_error, "%s", "Preparation canceled.");
                set_mod_error("Preparation canceled.");
                launcher_model_launch_finish(model, 0);
                launcher_model_set_view(model, 4);
            } else if (!job.succeeded) {
                set_mod_error(job.failure_text());
                launcher_model_launch_finish(model, 0);
                launcher_model_set_view(model, 4);
            } else {
                set_mod_error("");
                // A preparation that was not started for a launch simply returns to the screens.
                if (job.launch_after_commit) model->action = 1;
            }
            if (platform->quit_requested == 1 || model->action != 0) break;
        }
        // With a limit of 3, three passes run and the fourth ends the loop here, unless a job is
        // running; then the close is left to the job's end.
        if (smoke_limit > 0 && frames >= smoke_limit) {
            if (!job.running) {
                platform->quit_requested = 1;
                break;
            }
            job.close_when_done = true;
        }
        ++frames;
        // The host's timer (PSX_EXIT_AFTER_MS) closes the launcher as the
        // player would.
        if (marl_launcher_tick_says_close()) {
            // A close during a job is only noted. The collect step above turns the note into a
            // quit once the job is done.
            if (job.running) job.close_when_done = true;
            else platform->quit_requested = 1;
        }
        // The window destroyed by another client (a window manager's close,
        // the desktop going away): a close like the player's, so the side
        // files are written and the run ends normally.
        if (psx_sdl_window_lost()) {
            if (job.running) job.close_when_done = true;
            else {
                platform->quit_requested = 1;
                break;
            }
        }
        SDL_Event e;
        // Waits at most 16 ms, so an idle launcher still makes about 60 passes a second, while
        // input wakes it at once.
        bool have = sdl().SDL_WaitEventTimeout(&e, 16) != 0;
        // Empties the whole queue on each pass, so a burst of input does not trail behind by one
        // event per frame.
        while (have) {
            scale_mouse(e, platform->window_ratio);
            const bool close = e.type == SDL_QUIT ||
                               (e.type == SDL_WINDOWEVENT && e.window.event == SDL_WINDOWEVENT_CLOSE) ||
                               psx_sdl_window_lost();
            if (close) {
                if (job.running) job.close_when_done = true;
                else platform->quit_requested = 1;
            }
            if (job.running) {
                imgui_sdl_event(e);
            } else if (capture_running(model)) {
                capture_event(model, e);
            } else {
                // Only a button press counts as using a gamepad; stick movement alone does not
                // switch navigation on.
                if (e.type == SDL_CONTROLLERBUTTONDOWN || e.type == SDL_JOYBUTTONDOWN) g_gamepad_used = true;
                imgui_sdl_event(e);
            }
            have = sdl().SDL_PollEvent(&e) != 0;
        }
        launcher_platform_refresh_metrics(platform);
        if (platform->ui_scale != built_scale || fennrel::netplay_ui::emoji_atlas_dirty()) {
            apply_scale(*theme, platform->ui_scale, main_font, symbols);
            if (built_scale == 0) launcher_boot_timing_mark("vui:fonts_built");
            built_scale = platform->ui_scale;
        }
        uint32_t held = 0;
        if (!job.running) {
            g_pad_count = launcher_input_poll(g_pads, 8, model->has_game && model->game.motion_offered ? 1 : 0);
            // The masks of all pads are merged, so any of them can navigate. While a job runs,
            // held stays 0.
            for (int i = 0; i < g_pad_count; ++i) held |= launcher_input_gamepad_button_mask(g_pads[i].id);
            // The gamepad players and the pads attached this frame.
            launcher_binds_sync_psx_pad_sources(model, g_pads, g_pad_count);
        }
        // No pad navigation while Auto Map waits for the pad's next input.
        const bool nav = !job.running && !capture_running(model) && g_gamepad_used && auto_map_cursor().index < 0;
        imgui_sdl_pad_nav(held, nav, nav && !g_pad_nav_on);
        g_pad_nav_on = nav;
        if (launcher_model_launch_due(model)) launcher_model_launch_finish(model, launch_play_now(model) ? 1 : 0);
        imgui_sdl_new_frame(platform);
        ImGui_ImplOpenGL3_NewFrame();
        ImGui::NewFrame();
        if (nav_always) nav_cursor_show();
        if (job.running) draw_preparing(job);
        else draw_ui(model, *theme, platform->logical_width, platform->logical_height);
        ImGui::Render();
        imgui_sdl_end_frame();
        // Runs after drawing, so it sees this frame's changes, and only when no control is being
        // held or typed in and no popup is open. A half-finished edit therefore does not set off a
        // preparation.
        if (!job.running && model->action == 0 && platform->quit_requested != 1 && model->has_media &&
            !model->job_running && model->view != 3 && model->view < 7 && !ImGui::IsAnyItemActive() &&
            !ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopupId)) {
            // Result 1 clears the old message and 3 shows the failure; other results leave the
            // message as it stands.
            const int r = job.prepare_if_changed(provider, resume, launcher_model_effective_rom_path(model));
            if (r == 1) set_mod_error("");
            if (r == 3) {
                set_mod_error(job.failure_text());
                launcher_model_set_view(model, 4);
            }
        }
        // The job starts only after the ImGui frame is complete, so the preparing screen first
        // appears on the next pass. If a quit came in this frame, the job still runs, but the
        // launcher closes after it.
        if (job.start_pending) {
            if (platform->quit_requested == 1) job.close_when_done = true;
            job.start();
        }
        // The viewport is in real pixels, whereas the screens were laid out in logical units.
        glr::gl.Viewport(0, 0, platform->pixel_width, platform->pixel_height);
        glr::gl.ClearColor(theme->colors[0][0], theme->colors[0][1], theme->colors[0][2], 1.0f);
        glr::gl.Clear(GL_COLOR_BUFFER_BIT);
        ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
        // Scripted commands run between drawing and present because OpenGL leaves the back buffer
        // undefined after a swap, and a screenshot has to read it. A script that ends during a job
        // waits for the job as a close does.
        if (!job.running) launcher_debug_step(platform, model);
        else if (launcher_debug_step_pending(platform)) job.close_when_done = true;
        launcher_platform_present(platform);
        if (first_frame) launcher_boot_timing_mark("vui:first_swap");
        first_frame = false;
    }

    launcher_boot_timing_mark("vui:action_requested");
    // The game starts: every gamepad player's controller is stored in
    // input.ini, where the game looks up its mapping.
    if (model->action == 1 || model->action == 3) launcher_binds_prepare_psx_launch(model, g_pads, g_pad_count);
    launcher_input_shutdown();
    launcher_boot_timing_mark("vui:input_closed");
    // The textures go while the GL backend is still up. The ImGui context goes last, since the
    // backend shutdowns still use it.
    free_images();
    {
        fennrel::platform::LsanQuiet quiet;
        ImGui_ImplOpenGL3_Shutdown();
    }
    imgui_sdl_shutdown();
    ImGui::DestroyContext(context);
    launcher_boot_timing_mark("vui:backend_closed");
    // A quit without a choice depends on the mode: in resume mode the mods are committed and
    // action 1 goes back to the game, otherwise 2 closes.
    if (platform->quit_requested == 1 && model->action == 0) {
        if (resume) {
            mod_commit_launch(model);
            model->action = 1;
        } else {
            model->action = 2;
        }
    }
    // Withdrawn first, so nobody can pick up a pointer to the state that the next line destroys.
    launcher_commit_state_publish(nullptr);
    state.reset();  // asks a running job to cancel and joins it
    g_th = nullptr;
    return model->action;
}

}  // extern "C"
