#!/usr/bin/env python3
"""Writes the factory local presets of the product's editor blocks.

Usage: make-local-presets.py OUTPUT_FOLDER

OUTPUT_FOLDER is the resources folder of the product (wrapperlib/resources); each
block's presets go to OUTPUT_FOLDER/resources/<block path>/Factory/<name>.xml.

A local preset file holds the normalised values of its block's parameters in the
order of the block's "controlled" list, printed with six decimals, and the
protection flag "Factory" so that the editor never deletes it.
"""
import os
import sys
from xml.sax.saxutils import quoteattr

# Block path -> (parameter order, {preset name: {parameter: value}}). Switches of
# two items take 0.0 (off) or 1.0 (on); the continuous parameters are normalised.
BLOCKS = {
    "LocalPresets/Tremolo": (
        ["Tremolo On/Off", "Tremolo Depth", "Tremolo Speed", "Tremolo Mono"],
        {
            "Gentle Tremolo": {"Tremolo On/Off": 1.0, "Tremolo Depth": 0.35, "Tremolo Speed": 0.4,
                               "Tremolo Mono": 0.0},
            "Deep Tremolo": {"Tremolo On/Off": 1.0, "Tremolo Depth": 0.8, "Tremolo Speed": 0.55,
                             "Tremolo Mono": 1.0},
        },
    ),
}


def preset_text(order, values):
    missing = [name for name in order if name not in values]
    if missing:
        raise SystemExit("missing values: " + ", ".join(missing))
    lines = ['<?xml version="1.0" encoding="utf-8"?>', "<rootnode>",
             '\t<protection flag="Factory"/>',
             '\t<size nb-params=%s/>' % quoteattr(str(len(order)))]
    for name in order:
        value = float(values[name])
        if not 0.0 <= value <= 1.0:
            raise SystemExit("%s: %r is not a normalised value" % (name, value))
        lines.append("\t<param value=%s/>" % quoteattr("%f" % value))
    lines.append("</rootnode>")
    return "\n".join(lines) + "\n"


def main():
    if len(sys.argv) != 2:
        raise SystemExit(__doc__)
    for path, (order, presets) in BLOCKS.items():
        folder = os.path.join(sys.argv[1], "resources", path, "Factory")
        os.makedirs(folder, exist_ok=True)
        for name, values in presets.items():
            with open(os.path.join(folder, name + ".xml"), "w", encoding="utf-8") as out:
                out.write(preset_text(order, values))


if __name__ == "__main__":
    main()
