"""The look of every view, class by class, as the page must draw it in each
theme: colours, sizes and spacing, written the way a designer writes them
(hex with alpha, shorthands) and compared with what WebKit computes.

A row names the view it is read in, a selector (its first match is read) and
its values in the dark theme; `light` holds what differs in the light theme
(the about and sign-in dialogs stay dark in both). `hover` rows are read with
the pointer over the element.
"""
import math
import re
from dataclasses import dataclass, field

INK = "#f6f1e7"
MUTED = "#a9b0aa"
PANEL = "#17201c"
LINE = "rgba(246, 241, 231, .14)"
FOREST = "#8fb89f"
CORAL = "#f07f68"
LIGHT_INK = "#18251f"
LIGHT_SECONDARY = "#59665f"
LIGHT_BORDER = "rgba(0, 0, 0, .08)"


@dataclass
class Row:
    view: str
    selector: str
    dark: dict
    light: dict = field(default_factory=dict)
    hover: bool = False
    text: str = None
    pseudo: str = None

    def expected(self, theme):
        return {**self.dark, **(self.light if theme == "light" else {})}


def overlay_rows():
    return [
        Row("ready", ":root", {
            "font-family": "Inter, system-ui, Avenir, Helvetica, Arial, sans-serif", "line-height": "24px",
            "font-weight": "400", "color-scheme": "dark", "color": "#fffffff2",
        }),
        Row("ready", "body", {"background-color": "transparent", "overflow-x": "hidden", "overflow-y": "hidden"}),
        Row("ready", ".overlay-container", {
            "gap": "6px", "padding": "12px 14px", "border": ("1px", LINE), "border-radius": "18px",
            "background-image": "linear-gradient(145deg, #202a25fa, #121916fc)", "backdrop-filter": "blur(16px)",
            "color": INK, "box-shadow": "0 16px 48px #070c0a6b, inset 0 1px #ffffff0f", "color-scheme": "dark",
        }, light={"color-scheme": "light",
            "background-image": "linear-gradient(145deg, #faf7effc, #eee8dbfc)", "border-color": "#18251e24",
            "color": LIGHT_INK, "box-shadow": "0 8px 32px #00000026, inset 0 1px #ffffff80",
        }),
        Row("listening", ".overlay-container", {
            "background-image": "linear-gradient(145deg, #232e28fc, #131b17fc)", "border-color": "#f6f1e733",
        }, light={
            "background-image": "linear-gradient(145deg, #fffaf1, #eee8db)", "border-color": "#00000026",
        }, hover=True),
        Row("ready", ".overlay-topline", {"column-gap": "12px", "min-height": "22px"}),
        Row("ready", ".overlay-brand", {
            "column-gap": "7px", "color": INK, "font-size": "12px", "font-weight": "650", "letter-spacing": "0.12px",
        }, light={"color": LIGHT_INK}),
        Row("ready", ".status-orb", {
            "width": "8px", "height": "8px", "background-color": FOREST, "box-shadow": "0 0 0 4px #8fb89f1f",
        }),
        Row("listening", ".status-orb", {"background-color": CORAL, "box-shadow": "0 0 0 5px #f07f6824"}),
        Row("processing", ".status-orb", {"background-color": MUTED, "box-shadow": "0 0 0 4px #a9b0aa17"}),
        Row("ready", ".top-row", {"column-gap": "7px", "min-height": "22px"}),
        Row("ready", ".mic-idle", {"color": MUTED}, light={"color": "#0006"}),
        Row("listening", ".mic-listening", {
            "color": CORAL, "animation-name": "pulse-ring", "animation-duration": "2s",
            "animation-timing-function": "ease-in-out", "animation-iteration-count": "infinite",
        }),
        Row("processing", ".mic-processing", {
            "color": FOREST, "animation-name": "spin", "animation-duration": "1s",
            "animation-timing-function": "linear", "animation-iteration-count": "infinite",
        }),
        Row("ready", ".status-text-compact", {"font-size": "11px", "font-weight": "600", "color": MUTED},
            light={"color": LIGHT_SECONDARY}),
        Row("styled", ".meta-row", {"column-gap": "5px"}),
        Row("styled", ".meta-pill", {
            "font-size": "9px", "color": MUTED, "background-color": "#f6f1e70d", "border": ("1px", LINE),
            "padding": "2px 7px", "border-radius": "9999px", "letter-spacing": "0.2px", "max-width": "48%",
        }, light={"color": LIGHT_SECONDARY, "background-color": "#0000000f", "border-color": "rgba(0, 0, 0, .12)"}),
        Row("ready", ".transcript-container", {"min-height": "40px"}),
        Row("ready", ".transcript-text", {
            "font-size": "15px", "font-weight": "520", "line-height": "21.3px", "color": INK, "max-height": "44px",
        }, light={"color": LIGHT_INK}),
        Row("ready", ".transcript-text", {"width": "3px"}, pseudo="::-webkit-scrollbar"),
        Row("ready", ".transcript-text", {"background-color": "#ffffff0d", "border-radius": "2px"},
            light={"background-color": "#0000000d"}, pseudo="::-webkit-scrollbar-track"),
        Row("ready", ".transcript-text", {"background-color": "#fff3", "border-radius": "2px"},
            light={"background-color": "#00000026"}, pseudo="::-webkit-scrollbar-thumb"),
        Row("recovery", ".transcript-recovery", {
            "column-gap": "5.6px", "padding": "7.2px 10.4px", "border": ("1px", "rgba(248, 113, 113, .35)"),
            "border-radius": "10.4px", "background-color": "#7f1d1d33", "color": "#fee2e2f5", "font-size": "11.52px",
        }, light={"background-color": "#fee2e2eb", "color": "#7f1d1d"}),
        Row("ready", ".bottom-section", {"row-gap": "5px"}),
        Row("ready", ".overlay-guidance", {"column-gap": "8px", "min-height": "16px", "color": MUTED, "font-size": "10px"},
            light={"color": LIGHT_SECONDARY}),
        Row("listening", ".style-label", {"color": FOREST, "font-weight": "650"}),
        Row("ready", ".overlay-controls", {"column-gap": "12px"}),
        Row("ready", ".overlay-action", {
            "min-width": "108px", "min-height": "34px", "padding": "7px 12px",
            "border": ("1px", "rgba(246, 241, 231, .16)"), "border-radius": "10px", "background-color": "#f6f1e712",
            "color": INK, "font-size": "10px", "font-weight": "700",
        }, light={"color": LIGHT_INK}),
        Row("listening", ".overlay-action", {
            "border-color": "#f07f6873", "background-color": CORAL, "color": "#221714",
        }),
        Row("listening", ".overlay-action", {"background-color": "#f3917d", "transform": "matrix(1, 0, 0, 1, 0, -1)"},
            hover=True),
        Row("recovery", ".recovery-actions", {"column-gap": "5.6px"}),
        Row("recovery", ".recovery-actions .overlay-action", {"padding-left": "9.6px", "padding-right": "9.6px"}),
        Row("recovery", ".recovery-primary", {"border-color": "#60a5fa8c"}),
        Row("recovery", ".recovery-dismiss", {"opacity": "0.78"}),
    ]


def chip(selector, extra):
    return Row("chips", selector, {
        "max-width": "280px", "padding": "4px 8px", "border-radius": "8px", "background-color": "#7e342d",
        "color": "#fff", "font-size": "9px", **extra,
    })


def level_rows():
    in_controls = {"row-gap": "2px", "height": "24px"}
    return [
        chip(".connection-error", {"text-align": "center", "animation-name": "slide-down", "animation-duration": "0.3s"}),
        chip(".mic-warning", {"animation-name": "fade-in", "animation-duration": "0.3s"}),
        Row("listening", ".equalizer-container", in_controls),
        Row("listening", ".equalizer-bars", {
            "column-gap": "2px", "height": "16px", "width": "230px", "max-width": "230px", "padding-left": "8px",
            "padding-right": "8px",
        }),
        Row("listening", ".equalizer-bar", {
            "border-radius": "1px", "transition-property": "height, background-color, color",
            "transition-duration": "0.05s, 0.1s, 0.1s", "transition-timing-function": "ease-out, ease-out, ease-out",
        }),
        Row("listening", ".equalizer-text", {"font-size": "8px", "color": "#ffffff59", "font-variant-numeric": "tabular-nums"},
            light={"color": "#0006"}),
        Row("waveform", ".waveform-container", in_controls),
        Row("waveform", ".waveform-svg", {"width": "230px", "max-width": "230px", "height": "16px"}),
        Row("simple", ".simple-bar-container", in_controls),
        Row("simple", ".simple-bar-track", {
            "width": "230px", "max-width": "230px", "height": "6px", "background-color": "#ffffff1a",
            "border-radius": "3px", "overflow": "hidden",
        }, light={"background-color": "#0000001a"}),
        Row("simple", ".simple-bar-fill", {
            "height": "6px", "border-radius": "3px", "transition-property": "width", "transition-duration": "0.1s",
            "transition-timing-function": "ease-out",
        }),
    ]


# The document-context boxes in the light dialog, where their dark values
# would be white on white.
LIGHT_RAG_BOX = {"background-color": "#00000008", "border-color": "rgba(0, 0, 0, .1)"}


def settings_rows():
    select = {
        "min-height": "42px", "padding-top": "10px", "padding-bottom": "10px", "padding-left": "14px",
        "background-color": "#f6f1e70f", "border": ("1px", LINE), "border-radius": "11px", "color": INK,
        "font-size": "13px",
    }
    return [
        Row("settings", ".settings-overlay", {
            "background-color": "#080d0bc7", "z-index": "1000", "animation-name": "fade-in", "animation-duration": "0.2s",
            "color-scheme": "dark",
        }, light={"color-scheme": "light"}),
        Row("settings", ".settings-dialog", {
            "width": "450px", "max-height": "510px", "border-radius": "20px", "background-color": PANEL,
            "border": ("1px", LINE), "box-shadow": "0 28px 90px #03080694", "backdrop-filter": "blur(20px)",
            "animation-name": "slide-up", "animation-duration": "0.3s",
        }, light={"background-color": "#f8f3e8", "border-color": "#18251e24", "box-shadow": "0 25px 80px #0003"}),
        Row("settings", ".settings-header", {"padding": "20px 24px", "border-bottom": ("1px", LINE)},
            light={"border-bottom-color": LIGHT_BORDER}),
        Row("settings", ".settings-title", {"column-gap": "10px", "font-size": "18px", "font-weight": "600", "color": INK},
            light={"color": LIGHT_INK}),
        Row("settings", ".settings-close-btn", {
            "width": "32px", "height": "32px", "border-radius": "8px", "border": ("1px", LINE),
            "background-color": "#f6f1e70d", "color": MUTED,
        }, light={"background-color": "#0000000d", "color": "#00000080"}),
        Row("settings", ".settings-close-btn", {"background-color": "#ffffff26", "color": "#fff"},
            light={"background-color": "#0000001a", "color": "#000c"}, hover=True),
        Row("settings", ".settings-tabs", {"column-gap": "8px", "padding": "10px 20px 14px", "border-bottom": ("1px", LINE)},
            light={"border-bottom-color": LIGHT_BORDER, "background-color": "#00000005"}),
        Row("settings", ".settings-tab:not(.active)", {
            "column-gap": "8px", "min-height": "42px", "padding": "10px 16px", "border": ("1px", "transparent"),
            "border-radius": "12px", "color": MUTED, "font-size": "13px", "font-weight": "500",
        }, light={"color": "#00000080"}),
        Row("settings", ".settings-tab:not(.active)", {"background-color": "#ffffff0d", "color": "#fffc"},
            light={"background-color": "#00000008", "color": "#000c"}, hover=True),
        Row("settings", ".settings-tab.active", {
            "background-color": "#8fb89f1f", "border-color": "#8fb89f52", "color": "#c9e1d1",
        }, light={"background-color": "#6366f11a", "color": "#4f46e5"}),
        Row("settings", ".settings-content", {"padding": "22px 24px"}),
        Row("settings", ".settings-section + .settings-section", {
            "margin-top": "28px", "padding-top": "24px", "border-top": ("1px", LINE),
        }, light={"border-top-color": LIGHT_BORDER}),
        Row("settings", ".settings-section h3", {
            "font-size": "12px", "font-weight": "600", "text-transform": "uppercase", "letter-spacing": "0.96px",
            "color": INK, "margin-bottom": "16px",
        }, light={"color": LIGHT_INK}),
        Row("settings", ".setting-item", {"margin-bottom": "20px"}),
        Row("settings", ".setting-item.checkbox", {"margin-top": "16px"}),
        Row("settings", ".setting-item label:not(.checkbox-label)", {
            "font-size": "13px", "font-weight": "500", "color": INK, "margin-bottom": "8px",
        }, light={"color": LIGHT_INK}),
        Row("settings", ".setting-label", {"font-size": "13px", "font-weight": "500", "color": INK, "margin-bottom": "8px"},
            light={"color": LIGHT_INK}),
        Row("settings", "#settings-language", {"width": "400px", **select},
            light={"background-color": "#00000008", "border-color": "rgba(0, 0, 0, .15)", "color": "#000000e6"}),
        Row("settings", "#settings-language", {"border-color": "#8fb89f99", "background-color": "#f6f1e717"},
            light={"border-color": "#6366f180", "background-color": "#0000000d"}, hover=True),
        Row("settings", "#settings-language option", {"background-color": "#1a1a24", "color": "#fff"},
            light={"background-color": "#fff", "color": "#000000e6"}),
        Row("settings", ".setting-hint", {"font-size": "11px", "color": MUTED, "line-height": "15.4px", "margin-top": "6px"},
            light={"color": "#00000080"}),
        Row("settings", ".checkbox-label", {"column-gap": "10px"}),
        Row("settings", ".checkbox-label input", {"width": "18px", "height": "18px", "accent-color": "#6366f1"}),
        Row("settings", ".checkbox-label span", {"font-size": "13px", "font-weight": "500", "color": INK},
            light={"color": LIGHT_INK}),
        # The icon beside each tick box takes the box's text colour.
        Row("advanced", ".checkbox-label svg", {"color": "#fffffff2"}, light={"color": LIGHT_INK}),
        Row("settings", ".project-select-row", {"column-gap": "8px"}),
        Row("settings", ".refresh-projects-btn", {
            "width": "36px", "height": "36px", "border-radius": "8px", "background-color": "#ffffff14", "color": "#fff9",
        }, light={"background-color": "#0000000d", "color": "#00000080"}),
        Row("settings", ".refresh-projects-btn", {"background-color": "#ffffff26", "color": "#fff"},
            light={"background-color": "#0000001a", "color": "#000c"}, hover=True),
        Row("advanced", ".visualizer-options", {"column-gap": "10px"}),
        Row("advanced", ".visualizer-option:not(.active)", {
            "row-gap": "8px", "padding": "16px 12px", "background-color": "#ffffff08", "border": ("2px", "transparent"),
            "border-radius": "10px", "color": "#ffffff80",
        }, light={"background-color": "#00000008", "color": "#00000080"}),
        Row("advanced", ".visualizer-option:not(.active)", {"background-color": "#ffffff0f", "color": "#fffc"},
            light={"background-color": "#0000000d", "color": "#000c"}, hover=True),
        Row("advanced", ".visualizer-option span", {"font-size": "11px", "font-weight": "500"}),
        Row("advanced", ".visualizer-option.active", {
            "background-color": "#6366f126", "border-color": "#6366f180", "color": "#a5b4fc",
        }, light={"background-color": "#6366f11a", "color": "#4f46e5"}),
        Row("settings", ".theme-options", {"column-gap": "12px"}),
        Row("settings", ".theme-option:not(.active)", {
            "row-gap": "8px", "padding": "12px", "background-color": "#ffffff08", "border": ("2px", "transparent"),
            "border-radius": "10px",
        }, light={"background-color": "#00000008"}),
        Row("settings", ".theme-option:not(.active)", {"background-color": "#ffffff0f"},
            light={"background-color": "#0000000d"}, hover=True),
        Row("settings", ".theme-option.active", {"border-color": "#6366f180"}),
        Row("settings", ".theme-option span", {"font-size": "12px", "font-weight": "500", "color": "#fff9"},
            light={"color": "#0009"}),
        Row("settings", ".theme-preview.light", {
            "width": "40px", "height": "40px", "border-radius": "8px", "border": ("1px", "rgba(255, 255, 255, .2)"),
            "background-image": "linear-gradient(135deg, #fff, #e0e0e0)",
        }, light={"border-color": "rgba(0, 0, 0, .15)"}),
        Row("settings", ".theme-preview.dark", {"background-image": "linear-gradient(135deg, #1a1a2e, #0f0f1a)"}),
        Row("settings", ".theme-preview.auto", {"background-image": "linear-gradient(135deg, #fff, #1a1a2e)"}),
        Row("settings", ".settings-footer", {"column-gap": "12px", "padding": "20px 24px", "border-top": ("1px", LINE)},
            light={"border-top-color": LIGHT_BORDER, "background-color": "#00000005"}),
        Row("settings", ".btn-save", {
            "padding": "12px 20px", "border-radius": "10px", "font-size": "14px", "font-weight": "500",
            "background-color": CORAL, "border-top-width": "0px", "color": "#241713",
        }),
        Row("settings", ".btn-save", {"transform": "matrix(1, 0, 0, 1, 0, -1)", "box-shadow": "0 4px 16px #6366f166"},
            hover=True),
        Row("settings", ".settings-footer .btn-cancel", {
            "padding": "10px 16px", "border-radius": "8px", "font-size": "13px", "font-weight": "500",
            "border": ("1px", LINE), "background-color": "#f6f1e70d", "color": MUTED,
        }, light={"border-color": "rgba(0, 0, 0, .2)", "color": "#000000b3"}),
        Row("settings", ".settings-footer .btn-cancel", {"background-color": "#ffffff0d", "border-color": "#ffffff4d"},
            light={"background-color": "#0000000d", "border-color": "#0000004d"}, hover=True),
        Row("focus", ":focus-visible", {
            "outline-style": "solid", "outline-width": "2px", "outline-color": CORAL, "outline-offset": "2px",
        }),
        # The document-context block, in each of its forms.
        Row("rag-gemini", ".rag-gemini-mode", {
            "padding": "12px", "background-color": "#ffffff08", "border-radius": "8px", "border": ("1px", "#3b82f64d"),
        }, light={"background-color": "#00000008"}),
        Row("rag-gemini", ".rag-mode-header", {"column-gap": "8px", "margin-bottom": "8px"}),
        Row("rag-gemini", ".rag-mode-label", {"font-size": "12px", "font-weight": "600", "color": "#ffffffe6"},
            light={"color": "#000000e6"}),
        Row("rag-gemini", ".rag-store-info", {"margin-top": "8px"}),
        Row("rag-gemini", ".text-blue-400", {"color": "#60a5fa"}),
        Row("rag-gemini", ".text-green-400", {"color": "#4ade80"}),
        Row("rag-gemini", ".setting-hint.success", {"color": "#22c55ee6"}),
        Row("rag-no-store", ".text-yellow-400", {"color": "#facc15"}),
        Row("rag-no-store", ".setting-hint.warning", {"color": "#eab308e6"}),
        Row("rag-no-store", ".rag-config-link", {
            "column-gap": "4px", "margin-top": "8px", "padding": "6px 10px", "font-size": "11px", "color": "#a5b4fc",
            "background-color": "#6366f126", "border-radius": "6px", "text-decoration-line": "none",
        }, light={"color": "#4f46e5", "background-color": "#6366f11a"}),
        Row("rag-no-store", ".rag-config-link", {"background-color": "#6366f140", "color": "#c7d2fe"},
            light={"background-color": "#6366f126", "color": "#4338ca"}, hover=True),
        Row("rag-traditional", ".rag-traditional-mode", {
            "padding": "12px", "background-color": "#ffffff08", "border-radius": "8px",
            "border": ("1px", "rgba(255, 255, 255, .1)"),
        }, light=LIGHT_RAG_BOX),
        Row("rag-traditional", ".text-purple-400", {"color": "#a78bfa"}),
        Row("rag-traditional", ".rag-mode-label", {"color": "#ffffffe6"}, light={"color": "#000000e6"}),
        Row("rag-loading", ".rag-config-loading", {
            "column-gap": "8px", "padding": "12px", "background-color": "#ffffff08", "border-radius": "8px",
            "color": "#fff9", "font-size": "12px",
        }, light={"background-color": "#00000008", "color": "#00000099"}),
        Row("rag-error", ".rag-error", {
            "row-gap": "8px", "padding": "12px", "background-color": "#ef44441a",
            "border": ("1px", "rgba(239, 68, 68, .3)"), "border-radius": "8px", "color": "#fffffff2",
        }, light={"color": LIGHT_INK}),
        Row("rag-error", ".text-red-400", {"color": "#f87171"}),
    ]


def about_rows():
    close = {"width": "28px", "height": "28px", "top": "12px", "right": "12px", "background-color": "#ffffff1a",
             "color": "#ffffffb3", "border-radius": "50%"}
    return [
        Row("about", ".about-dialog-overlay", {"background-color": "#000000b3", "z-index": "1000"}),
        Row("about", ".about-dialog", {
            "width": "340px", "padding": "32px", "border-radius": "16px", "background-color": "#191923f2",
            "backdrop-filter": "blur(20px)", "border": ("1px", "rgba(255, 255, 255, .1)"),
            "box-shadow": "0 20px 60px #00000080", "text-align": "center",
        }),
        Row("about", ".about-close-btn", close),
        Row("about", ".about-close-btn", {"background-color": "#fff3", "color": "#fff"}, hover=True),
        Row("about", ".about-logo", {"margin-bottom": "16px"}),
        Row("about", ".about-icon", {
            "width": "64px", "height": "64px", "border-radius": "16px",
            "background-image": "linear-gradient(135deg, #6366f1, #8b5cf6)", "font-size": "32px", "font-weight": "700",
            "color": "#fff", "box-shadow": "0 8px 24px #6366f14d",
        }),
        Row("about", ".about-title", {"font-size": "20px", "font-weight": "600", "color": "#fff", "margin-bottom": "4px"}),
        Row("about", ".about-version", {"font-size": "12px", "color": "#ffffff80", "margin-bottom": "16px"}),
        Row("about", ".about-description", {
            "font-size": "13px", "color": "#ffffffb3", "line-height": "19.5px", "margin-bottom": "20px",
        }),
        Row("about", ".about-links", {"column-gap": "12px", "margin-bottom": "20px"}),
        Row("about", ".about-link", {
            "column-gap": "6px", "padding": "8px 16px", "background-color": "#ffffff1a",
            "border": ("1px", "rgba(255, 255, 255, .1)"), "border-radius": "8px", "color": "#fffc", "font-size": "13px",
        }),
        Row("about", ".about-link", {"background-color": "#ffffff26", "border-color": "#fff3", "color": "#fff"}, hover=True),
        Row("login", ".login-dialog-overlay", {"background-color": "#000000b3", "z-index": "1000"}),
        Row("login", ".login-dialog", {
            "width": "378px", "padding": "24px", "border-radius": "16px", "background-color": "#191923f2",
            "backdrop-filter": "blur(20px)", "border": ("1px", "rgba(255, 255, 255, .1)"),
            "box-shadow": "0 20px 60px #00000080",
        }),
        Row("login", ".login-close-btn", {**close, "font-size": "14px"}),
        Row("login", ".login-dialog h2", {"font-size": "18px", "font-weight": "600", "color": "#fff", "margin-bottom": "16px"}),
        Row("login", ".login-instructions", {"font-size": "13px", "color": "#ffffffb3"}),
        Row("login", ".login-steps", {"font-size": "12px", "color": "#fff9", "padding-left": "20px"}),
        Row("login", ".login-steps li + li", {"margin-top": "6px"}),
        Row("login", ".login-browser-btn", {
            "padding": "10px 16px", "background-image": "linear-gradient(135deg, #6366f1, #8b5cf6)",
            "border-radius": "8px", "color": "#fff", "font-size": "14px", "font-weight": "500",
        }),
        Row("login", ".login-browser-btn", {"transform": "matrix(1, 0, 0, 1, 0, -1)", "box-shadow": "0 4px 12px #6366f166"},
            hover=True),
        Row("login", ".login-actions", {"column-gap": "10px", "margin-top": "16px"}),
        Row("login", ".login-actions .btn-cancel", {
            "padding": "10px 16px", "border-radius": "8px", "font-size": "13px", "font-weight": "500",
            "border": ("1px", LINE), "background-color": "#f6f1e70d", "color": MUTED,
        }),
        Row("login", ".login-error", {"color": "#f87171", "font-size": "12px"}),
        Row("login", ".status-orb", {"background-color": "#f1b864"}),
    ]


def rows():
    return overlay_rows() + level_rows() + settings_rows() + about_rows()


# ---- reading the page's values ------------------------------------------------------

SIDES = ("top", "right", "bottom", "left")
CORNERS = ("top-left", "top-right", "bottom-right", "bottom-left")


def _box(value):
    """A CSS box shorthand ("a", "a b", "a b c", "a b c d") as top, right, bottom, left."""
    v = value.split()
    if len(v) == 1:
        return v * 4
    if len(v) == 2:
        return [v[0], v[1], v[0], v[1]]
    if len(v) == 3:
        return [v[0], v[1], v[2], v[1]]
    return v


def longhands(expected):
    """The expected values with every shorthand spelt out as the properties WebKit computes."""
    out = {}
    for prop, value in expected.items():
        if prop in ("padding", "margin"):
            out.update({f"{prop}-{s}": v for s, v in zip(SIDES, _box(value))})
        elif prop == "gap":
            row, col = (value.split() * 2)[:2]
            out.update({"row-gap": row, "column-gap": col})
        elif prop == "border":
            width, colour = value
            for s in SIDES:
                out[f"border-{s}-width"], out[f"border-{s}-color"] = width, colour
        elif prop in ("border-top", "border-bottom"):
            out[f"{prop}-width"], out[f"{prop}-color"] = value
        elif prop == "border-color":
            out.update({f"border-{s}-color": value for s in SIDES})
        elif prop == "border-radius":
            out.update({f"border-{c}-radius": value for c in CORNERS})
        else:
            out[prop] = value
    return out


_COLOUR = re.compile(r"#[0-9a-fA-F]{3,8}\b|rgba?\([^)]*\)|\btransparent\b|\bwhite\b")


def colour(text):
    """(r, g, b, a) of a CSS colour written as #rgb[a], #rrggbb[aa], rgb(), rgba(), transparent or white."""
    text = text.strip()
    if text == "transparent":
        return (0, 0, 0, 0.0)
    if text == "white":
        return (255, 255, 255, 1.0)
    if text.startswith("#"):
        h = text[1:]
        if len(h) in (3, 4):
            h = "".join(c * 2 for c in h)
        parts = [int(h[i:i + 2], 16) for i in range(0, len(h), 2)]
        return (*parts[:3], parts[3] / 255 if len(parts) == 4 else 1.0)
    nums = [float(n) for n in re.findall(r"[-\d.]+", text)]
    return (*[round(n) for n in nums[:3]], nums[3] if len(nums) == 4 else 1.0)


def same_colour(a, b):
    return a[:3] == b[:3] and abs(a[3] - b[3]) < 0.006 or (a[3] == 0 and b[3] == 0)


def _shadows(text):
    """[(inset, [lengths in px], colour)] of a box-shadow in any order WebKit or a designer writes it."""
    if text.strip() == "none":
        return []
    out = []
    for part in re.split(r",(?![^(]*\))", text):
        c = _COLOUR.search(part)
        rest = (part[:c.start()] + part[c.end():]) if c else part
        lengths = [float(n) for n in re.findall(r"-?[\d.]+", rest)]
        lengths += [0.0] * (4 - len(lengths))
        out.append(("inset" in part, lengths, colour(c.group(0)) if c else None))
    return out


def _tokens(text):
    """A value with every colour and number made canonical, for gradients and filters."""
    text = _COLOUR.sub(lambda m: "rgba(%d,%d,%d,%.2f)" % colour(m.group(0)), text)
    return re.sub(r"\s+", "", text)


def _number(text):
    m = re.fullmatch(r"\s*(-?[\d.]+)(px|s|ms)?\s*", text)
    return None if not m else float(m.group(1)) / (1000 if m.group(2) == "ms" else 1)


def matches(prop, expected, actual):
    if actual is None:
        return False
    if prop == "color" or prop.endswith("-color"):
        return same_colour(colour(expected), colour(actual))
    if prop == "box-shadow":
        want, got = _shadows(expected), _shadows(actual)
        return len(want) == len(got) and all(
            w[0] == g[0] and all(math.isclose(a, b, abs_tol=0.01) for a, b in zip(w[1], g[1])) and same_colour(w[2], g[2])
            for w, g in zip(want, got))
    if prop in ("background-image", "backdrop-filter", "transform"):
        return _tokens(expected) == _tokens(actual)
    e, a = _number(expected), _number(actual)
    if e is not None and a is not None:
        return math.isclose(e, a, abs_tol=0.02)
    return expected.strip() == actual.strip()
