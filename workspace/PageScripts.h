#pragma once
// Scripts the workspace runs in service pages (main frame, world
// "marrowfinch.focus"); what the page provides for them is the injected
// scripts' side.
namespace mrf::pagescript {

// Answers "requested" (the page closes the note), "blocked" (unsent content) or anything else.
inline constexpr const char* closeNote = "return window.__mrfMacBrowsing?.closeNote?.() ?? 'missing';";
// Answers a Boolean, or anything else when the page cannot tell.
inline constexpr const char* noteHasDraft = "return window.__mrfMacBrowsing?.noteHasDraft?.() ?? null;";
// Pauses every audio and video element of the document (the world shares the page's DOM).
inline constexpr const char* pauseMedia =
    "document.querySelectorAll('video, audio').forEach((m) => { try { m.pause(); } catch (_) {} });";

}  // namespace mrf::pagescript
