// The SDL library, loaded when a window, an audio device or a gamepad is
// really opened: a headless run never maps SDL or the few dozen window-
// system and sound libraries it pulls in, which keeps the start of every
// run (and every test process) short. Private to platform/sdl and the
// launcher window (launcher/window/): their SDL calls go through sdl() and
// nothing links SDL.
#pragma once

#include <SDL.h>
#include <SDL_vulkan.h>

namespace fennrel::platform {

// Every SDL function this folder calls (and the window input test).
#define FENNREL_SDL_FUNCTIONS(X) \
    X(SDL_AddEventWatch) \
    X(SDL_ClearQueuedAudio) \
    X(SDL_CloseAudioDevice) \
    X(SDL_CreateRGBSurfaceWithFormatFrom) \
    X(SDL_CreateRenderer) \
    X(SDL_CreateSystemCursor) \
    X(SDL_CreateTexture) \
    X(SDL_CreateWindow) \
    X(SDL_DelEventWatch) \
    X(SDL_Delay) \
    X(SDL_DestroyRenderer) \
    X(SDL_DestroyTexture) \
    X(SDL_DestroyWindow) \
    X(SDL_FreeCursor) \
    X(SDL_FreeSurface) \
    X(SDL_GameControllerClose) \
    X(SDL_GameControllerGetAttached) \
    X(SDL_GameControllerGetAxis) \
    X(SDL_GameControllerGetButton) \
    X(SDL_GameControllerGetJoystick) \
    X(SDL_GameControllerHasAxis) \
    X(SDL_GameControllerName) \
    X(SDL_GameControllerOpen) \
    X(SDL_GameControllerRumble) \
    X(SDL_GetClosestDisplayMode) \
    X(SDL_GetCurrentAudioDriver) \
    X(SDL_GetCurrentDisplayMode) \
    X(SDL_GetCurrentVideoDriver) \
    X(SDL_GetDefaultCursor) \
    X(SDL_GetDesktopDisplayMode) \
    X(SDL_GetDisplayMode) \
    X(SDL_GetDisplayBounds) \
    X(SDL_GetDisplayUsableBounds) \
    X(SDL_GetError) \
    X(SDL_GetKeyboardState) \
    X(SDL_GetMouseState) \
    X(SDL_GetNumDisplayModes) \
    X(SDL_GetQueuedAudioSize) \
    X(SDL_GetRelativeMouseMode) \
    X(SDL_GetRelativeMouseState) \
    X(SDL_GetRendererOutputSize) \
    X(SDL_GetTicks64) \
    X(SDL_GetWindowDisplayIndex) \
    X(SDL_GetWindowFlags) \
    X(SDL_GetWindowID) \
    X(SDL_GetWindowSize) \
    X(SDL_GL_GetDrawableSize) \
    X(SDL_GetWindowSizeInPixels) \
    X(SDL_GetWindowTitle) \
    X(SDL_HapticClose) \
    X(SDL_HapticNewEffect) \
    X(SDL_HapticOpenFromJoystick) \
    X(SDL_HapticQuery) \
    X(SDL_HapticRunEffect) \
    X(SDL_HapticStopAll) \
    X(SDL_HapticStopEffect) \
    X(SDL_HapticUpdateEffect) \
    X(SDL_Init) \
    X(SDL_InitSubSystem) \
    X(SDL_IsGameController) \
    X(SDL_JoystickGetDeviceGUID) \
    X(SDL_JoystickGetDeviceInstanceID) \
    X(SDL_JoystickGetGUID) \
    X(SDL_JoystickGetGUIDString) \
    X(SDL_JoystickInstanceID) \
    X(SDL_LockAudioDevice) \
    X(SDL_NumJoysticks) \
    X(SDL_OpenAudioDevice) \
    X(SDL_PauseAudioDevice) \
    X(SDL_PollEvent) \
    X(SDL_PumpEvents) \
    X(SDL_FlushEvent) \
    X(SDL_PushEvent) \
    X(SDL_QueueAudio) \
    X(SDL_Quit) \
    X(SDL_RaiseWindow) \
    X(SDL_RenderClear) \
    X(SDL_RenderCopyF) \
    X(SDL_RenderGetLogicalSize) \
    X(SDL_RenderPresent) \
    X(SDL_RenderReadPixels) \
    X(SDL_RenderSetLogicalSize) \
    X(SDL_RenderSetVSync) \
    X(SDL_RenderSetViewport) \
    X(SDL_SetCursor) \
    X(SDL_SetRelativeMouseMode) \
    X(SDL_SetRenderDrawColor) \
    X(SDL_SetTextureBlendMode) \
    X(SDL_SetTextureScaleMode) \
    X(SDL_SetWindowDisplayMode) \
    X(SDL_SetWindowFullscreen) \
    X(SDL_SetWindowIcon) \
    X(SDL_SetWindowInputFocus) \
    X(SDL_SetWindowSize) \
    X(SDL_SetWindowTitle) \
    X(SDL_ShowCursor) \
    X(SDL_StartTextInput) \
    X(SDL_StopTextInput) \
    X(SDL_UnlockAudioDevice) \
    X(SDL_UpdateTexture) \
    X(SDL_WasInit) \
    X(SDL_QuitSubSystem) \
    X(SDL_SetHint) \
    X(SDL_SetHintWithPriority) \
    X(SDL_GL_SetAttribute) \
    X(SDL_GL_ResetAttributes) \
    X(SDL_GL_CreateContext) \
    X(SDL_GL_MakeCurrent) \
    X(SDL_GL_DeleteContext) \
    X(SDL_GL_GetProcAddress) \
    X(SDL_GL_SwapWindow) \
    X(SDL_GL_SetSwapInterval) \
    X(SDL_GL_GetSwapInterval) \
    X(SDL_Vulkan_LoadLibrary) \
    X(SDL_Vulkan_UnloadLibrary) \
    X(SDL_Vulkan_GetVkGetInstanceProcAddr) \
    X(SDL_Vulkan_GetInstanceExtensions) \
    X(SDL_Vulkan_CreateSurface) \
    X(SDL_GetPerformanceCounter) \
    X(SDL_GetPerformanceFrequency) \
    FENNREL_SDL_LAUNCHER_FUNCTIONS(X)

// What the launcher window adds: its GL window and metrics, the event
// wait, the synthetic events of its scripted runs, clipboard, URL opening,
// gamepad sensors and virtual joysticks.
#define FENNREL_SDL_LAUNCHER_FUNCTIONS(X) \
    X(SDL_SetMainReady) \
    X(SDL_GetVersion) \
    X(SDL_GetRevision) \
    X(SDL_GetWindowBordersSize) \
    X(SDL_GetWindowPosition) \
    X(SDL_SetWindowPosition) \
    X(SDL_MaximizeWindow) \
    X(SDL_WaitEventTimeout) \
    X(SDL_GetBasePath) \
    X(SDL_free) \
    X(SDL_GetKeyFromName) \
    X(SDL_GetKeyName) \
    X(SDL_GetScancodeFromKey) \
    X(SDL_GetScancodeName) \
    X(SDL_GetScancodeFromName) \
    X(SDL_WarpMouseInWindow) \
    X(SDL_GetGlobalMouseState) \
    X(SDL_GetKeyboardFocus) \
    X(SDL_GetModState) \
    X(SDL_GetClipboardText) \
    X(SDL_SetClipboardText) \
    X(SDL_OpenURL) \
    X(SDL_ShowSimpleMessageBox) \
    X(SDL_JoystickAttachVirtual) \
    X(SDL_JoystickDetachVirtual) \
    X(SDL_JoystickSetVirtualButton) \
    X(SDL_JoystickSetVirtualAxis) \
    X(SDL_JoystickUpdate) \
    X(SDL_JoystickFromInstanceID) \
    X(SDL_GameControllerUpdate) \
    X(SDL_GameControllerNameForIndex) \
    X(SDL_GameControllerMapping) \
    X(SDL_GameControllerHasSensor) \
    X(SDL_GameControllerSetSensorEnabled) \
    X(SDL_GameControllerGetSensorData) \
    X(SDL_GameControllerGetStringForButton) \
    X(SDL_GameControllerGetStringForAxis)

struct SdlApi {
#define FENNREL_SDL_POINTER(name) decltype(&::name) name;
    FENNREL_SDL_FUNCTIONS(FENNREL_SDL_POINTER)
#undef FENNREL_SDL_POINTER
};

// The loaded library's entry points, loaded at the first call. When the
// library cannot be loaded every entry answers as a failure: SDL_Init and
// SDL_InitSubSystem -1, SDL_GetError the reason, the others 0 or null.
const SdlApi& sdl();

// Whether the library is loaded (false before the first sdl() call and
// when it could not be loaded).
bool sdl_loaded();

}  // namespace fennrel::platform
