#!/usr/bin/env python3
"""Renders the client's images from the SVG drawings in this folder.

    resources/art/render.py            every export (PNG and GIF) and the hicolor icons
    resources/art/render.py --preview  the same, then preview-sheet.png and preview-welcome.png

The build does not run this: it compiles the committed exports through
resources.qrc. Run it after changing a drawing and commit the drawing and
its exports together.

Needs (Debian 12): librsvg2-bin (rsvg-convert), imagemagick (convert,
montage), fonts-dejavu-core (labels of the link bar) and fonts-inter (the
name in the logo). The same drawings and tools give the same bytes.

Layout:
    svg/*.svg     the drawings, each at the pixel size it is exported at
                  (app.svg is also the scalable hicolor icon)
    styles/*.css  the variants of one drawing: hover states of the action
                  buttons and the links, the state badges of the kind icons
    ../images/    the exports, in one folder per resource prefix
    ../icons/hicolor/<N>x<N>/apps/mirabold.png and scalable/apps/mirabold.svg

Palette, shared with the painted parts of the windows:
    brand blue   #2c5bd2   (application tile, mail kind, hover, spinner)
    dark blue    #1f46ae   (bottom of the welcome block and the link bar)
    storage blue #0f8fc6   (storage kind)
    green        #1fad60   (progress fill, done)
    red          #e80019   (error bar, failed, cancel hover, warning)
    amber        #f5a524   (running), #e49a12 and #f7bd45 (folder)
    grey         #8f96a3   (idle action buttons), #4a5160 (arrows)

The link bar (toolbar-*.svg) hangs from the bottom edge of the welcome
block: its top 12 rows lie over the block and have the block's flat bottom
colour, so the two must change together (header-tile.svg).
"""

import os
import re
import shutil
import subprocess
import sys
import tempfile

ART = os.path.dirname(os.path.abspath(__file__))
RESOURCES = os.path.dirname(ART)
SVG = os.path.join(ART, "svg")
STYLES = os.path.join(ART, "styles")
IMAGES = os.path.join(RESOURCES, "images")
HICOLOR = os.path.join(RESOURCES, "icons", "hicolor")

# The spinner is shown on light dialog backgrounds. GIF has no partial
# transparency, so soft edges are mixed with this grey and the faintest
# pixels are left out.
GIF_MATTE = "#eeeeee"
GIF_ALPHA_CUT = "30%"
SPINNER_FRAMES = 12
SPINNER_DELAY = 8  # hundredths of a second: one turn in about a second

TILE_WIDTH, TILE_HEIGHT = 160, 95
LOGO_WIDTH, LOGO_HEIGHT = 172, 40
# The links of the bar with the widths the window gives them.
LINKS = [("m0", 76), ("m1", 44), ("m2", 42), ("m3", 56), ("m4", 61)]
BAR_HEIGHT, BAR_LEFT_WIDTH, BAR_RIGHT_WIDTH = 25, 113, 12

# (export below images/, drawing, stylesheet or None, width, height)
EXPORTS = [
    ("icons/miraboldlogo_icon.png", "app.svg", None, 64, 64),
    ("icons/miraboldlogo_big.png", "app.svg", None, 128, 128),
    ("common/app_logo_bg.png", "header-tile.svg", None, TILE_WIDTH, TILE_HEIGHT),
    ("common/miraboldlogo.png", "logo.svg", None, LOGO_WIDTH, LOGO_HEIGHT),
    ("common/folder.png", "folder.svg", None, 16, 16),
    ("common/up.png", "arrow-up.svg", None, 16, 16),
    ("common/down.png", "arrow-down.svg", None, 16, 16),
    ("common/warning.png", "warning.svg", None, 16, 16),
    ("toolbar/left.png", "toolbar-left.svg", None, BAR_LEFT_WIDTH, BAR_HEIGHT),
    ("toolbar/right.png", "toolbar-right.svg", None, BAR_RIGHT_WIDTH, BAR_HEIGHT),
]
for name, width in LINKS:
    EXPORTS.append((f"toolbar/{name}.png", f"toolbar-{name}.svg", None, width, BAR_HEIGHT))
    EXPORTS.append((f"toolbar/{name}_h.png", f"toolbar-{name}.svg", "link-hover.css", width, BAR_HEIGHT))
for action in ("play", "pause", "reload", "info", "cancel"):
    over = "over-cancel.css" if action == "cancel" else "over.css"
    EXPORTS.append((f"actions/{action}.png", f"action-{action}.svg", None, 18, 18))
    EXPORTS.append((f"actions/{action}_over.png", f"action-{action}.svg", over, 18, 18))
for kind, drawing in (("message", "kind-mail.svg"), ("storage", "kind-storage.svg")):
    for state, style in (("done", "done"), ("error", "error"), ("in-progress", "running")):
        EXPORTS.append((f"labels/{kind}_{state}.png", drawing, f"state-{style}.css", 42, 42))

# The same animation under both names: the still image a form shows first
# is then the animation's first frame.
SPINNERS = ["common/loading.gif", "common/loading2.gif"]

# Small sizes have their own drawings on their own pixel grid.
HICOLOR_SIZES = [(16, "app-16.svg"), (22, "app-22.svg"), (24, "app-24.svg"), (32, "app.svg"),
                 (48, "app.svg"), (64, "app.svg"), (128, "app.svg"), (256, "app.svg")]

FONTS = {"DejaVu Sans": "fonts-dejavu-core", "Inter": "fonts-inter"}


def run(*args):
    subprocess.run(args, check=True)


def check_tools():
    for tool, package in (("rsvg-convert", "librsvg2-bin"), ("convert", "imagemagick"),
                          ("montage", "imagemagick"), ("fc-match", "fontconfig")):
        if shutil.which(tool) is None:
            sys.exit(f"render.py: {tool} is missing; install the Debian package {package}")
    for family, package in FONTS.items():
        found = subprocess.run(["fc-match", "-f", "%{family}", family], check=True,
                               capture_output=True, text=True).stdout
        if family not in found.split(","):
            # A substitute font would change the exports silently.
            sys.exit(f"render.py: font {family} is missing; install the Debian package {package}")


def render(drawing, out, width, height, style=None):
    os.makedirs(os.path.dirname(out), exist_ok=True)
    args = ["rsvg-convert", "-w", str(width), "-h", str(height)]
    if style:
        args += ["-s", os.path.join(STYLES, style)]
    run(*args, "-o", out, drawing)


def render_spinner(out, workdir):
    with open(os.path.join(SVG, "spinner.svg"), encoding="utf-8") as f:
        source = f.read()
    turn = re.compile(r'id="arc" transform="rotate\(0 ')
    if len(turn.findall(source)) != 1:
        sys.exit('render.py: spinner.svg needs one <g id="arc" transform="rotate(0 ...)">')
    frames = []
    for i in range(SPINNER_FRAMES):
        angle = i * 360 // SPINNER_FRAMES
        svg = os.path.join(workdir, f"spinner{i:02}.svg")
        png = os.path.join(workdir, f"spinner{i:02}.png")
        flat = os.path.join(workdir, f"spinner{i:02}-flat.png")
        with open(svg, "w", encoding="utf-8") as f:
            f.write(turn.sub(f'id="arc" transform="rotate({angle} ', source))
        render(svg, png, 16, 16)
        # Colour mixed over the matte, transparency cut to on or off.
        run("convert", png, "-background", GIF_MATTE, "-flatten",
            "(", png, "-alpha", "extract", "-threshold", GIF_ALPHA_CUT, ")",
            "-alpha", "off", "-compose", "CopyOpacity", "-composite", flat)
        frames.append(flat)
    os.makedirs(os.path.dirname(out), exist_ok=True)
    run("convert", "-delay", str(SPINNER_DELAY), "-dispose", "Background", "-loop", "0", *frames, out)


def render_all(workdir):
    for export, drawing, style, width, height in EXPORTS:
        render(os.path.join(SVG, drawing), os.path.join(IMAGES, export), width, height, style)
    spinner = os.path.join(workdir, "spinner.gif")
    render_spinner(spinner, workdir)
    for export in SPINNERS:
        os.makedirs(os.path.dirname(os.path.join(IMAGES, export)), exist_ok=True)
        shutil.copyfile(spinner, os.path.join(IMAGES, export))
    for size, drawing in HICOLOR_SIZES:
        out = os.path.join(HICOLOR, f"{size}x{size}", "apps", "mirabold.png")
        render(os.path.join(SVG, drawing), out, size, size)
    scalable = os.path.join(HICOLOR, "scalable", "apps")
    os.makedirs(scalable, exist_ok=True)
    shutil.copyfile(os.path.join(SVG, "app.svg"), os.path.join(scalable, "mirabold.svg"))


# Previews: to look at the images as a person will, not part of the build.
DIALOG_GREY = "#efefef"
SHEET_GROUPS = [
    ["icons/miraboldlogo_icon.png"] + [f"../icons/hicolor/{n}x{n}/apps/mirabold.png" for n in (48, 32, 24, 22, 16)],
    [f"labels/{k}_{s}.png" for k in ("message", "storage") for s in ("in-progress", "done", "error")],
    [f"actions/{a}{v}.png" for a in ("play", "pause", "reload", "info", "cancel") for v in ("", "_over")],
    ["common/folder.png", "common/up.png", "common/down.png", "common/warning.png", "common/loading2.gif[0]"],
]
WELCOME_LINES = ["Welcome, Ann Example!", "Current plan: Business, sends used: 3 of unlimited",
                 "Storage space used: 1.2 GB of 100 GB"]
# The link bar's place in the window: a 450 pixel strip at x 60, y 83 whose
# images are pushed to its right end. The labels' place is the form's; this
# is a guess to judge the contrast and the spacing.
BAR_X, BAR_Y, BAR_WIDTH = 60, 83, 450
LABELS_X = 210


def sheet_row(files, background, scale, out, workdir):
    scaled = []
    for i, f in enumerate(files):
        tmp = os.path.join(workdir, f"sheet{i}.png")
        run("convert", f, "-filter", "point", "-resize", f"{scale * 100}%", tmp)
        scaled.append(tmp)
    run("montage", "-background", background, "-geometry", "+8+8", "-tile", f"{len(files)}x1", *scaled, out)


def make_sheet(workdir):
    # One band on white and one on the dialog grey; each with every group
    # at its own size in one line, then each group four times as large.
    bands = []
    for background in ("#ffffff", DIALOG_GREY):
        lines = []
        for scale in (1, 4):
            rows = []
            for g, group in enumerate(SHEET_GROUPS):
                out = os.path.join(workdir, f"row{scale}{background[1:]}{g}.png")
                sheet_row([os.path.join(IMAGES, f) for f in group], background, scale, out, workdir)
                rows.append(out)
            if scale == 1:
                line = os.path.join(workdir, f"line{background[1:]}.png")
                run("convert", "-background", background, *rows, "-gravity", "center", "+append", "+repage", line)
                lines.append(line)
            else:
                lines += rows
        band = os.path.join(workdir, f"band{background[1:]}.png")
        run("convert", "-background", background, *lines, "-gravity", "west", "-append", "+repage", band)
        bands.append(band)
    run("convert", *bands, "-append", "+repage", "-depth", "8", "-strip", os.path.join(ART, "preview-sheet.png"))


def welcome_mock(background, hovered, out):
    tile = os.path.join(IMAGES, "common", "app_logo_bg.png")
    logo = os.path.join(IMAGES, "common", "miraboldlogo.png")
    width = 850
    args = ["convert", "-size", f"{width}x124", f"xc:{background}"]
    # Tiled and placed as the welcome panel paints them.
    for i in range(width // TILE_WIDTH + 1):
        args += [tile, "-geometry", f"+{i * TILE_WIDTH - 1}+0", "-composite"]
    args += [logo, "-geometry", f"+10+{(TILE_HEIGHT - LOGO_HEIGHT) // 2}", "-composite"]
    args += ["-font", "DejaVu-Sans", "-pointsize", "12", "-fill", "white"]
    for i, line in enumerate(WELCOME_LINES):
        args += ["-annotate", f"+{LABELS_X}+{28 + 22 * i}", line]
    parts = ["left.png"] + [f"{n}{'_h' if n == hovered else ''}.png" for n, _ in LINKS] + ["right.png"]
    widths = [BAR_LEFT_WIDTH] + [w for _, w in LINKS] + [BAR_RIGHT_WIDTH]
    x = BAR_X + BAR_WIDTH - sum(widths)
    for part, width in zip(parts, widths):
        args += [os.path.join(IMAGES, "toolbar", part), "-geometry", f"+{x}+{BAR_Y}", "-composite"]
        x += width
    run(*args, out)


def make_previews(workdir):
    make_sheet(workdir)
    a = os.path.join(workdir, "mock-a.png")
    b = os.path.join(workdir, "mock-b.png")
    zoom = os.path.join(workdir, "mock-zoom.png")
    welcome_mock(DIALOG_GREY, None, a)
    welcome_mock("#ffffff", "m3", b)
    # The bar of mock b, twice as large.
    run("convert", b, "-crop", "424x34+96+78", "+repage", "-filter", "point", "-resize", "200%", zoom)
    run("convert", "-background", "#ffffff", a, b, zoom, "-gravity", "west", "-append", "+repage",
        "-depth", "8", "-strip", os.path.join(ART, "preview-welcome.png"))


def main():
    check_tools()
    with tempfile.TemporaryDirectory() as workdir:
        render_all(workdir)
        if "--preview" in sys.argv[1:]:
            make_previews(workdir)


if __name__ == "__main__":
    main()
