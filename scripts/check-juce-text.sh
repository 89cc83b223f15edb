#!/usr/bin/env bash
# Text becomes a framework string only through ToJuceString (jucenorvaklib/Skin/JuceText.h).
# The framework's own constructors and operators that take a std::string, a char
# pointer or a std::string_view's bytes read them as UTF-8 unchecked, and bytes
# that are not UTF-8 make them size a buffer for fewer bytes than they then copy.
# Most of these conversions are implicit (a std::string handed where a
# juce::String or juce::StringRef is asked for), so no grep sees them: this check
# asks the compiler. Over a built tree's compile database (default build-asan) it
# lists every argument of a framework call or construction that is such text and
# not a string literal, in the editor library, the plug-in shell, the AAX wrapper
# and the tools, and fails if there is one.
#
#   bash scripts/check-juce-text.sh [BUILD_DIR]
#
# A conversion of the code's own fixed text (a constant, a number formatted by the
# code itself) may stay: the line, or the line above it, says so with the comment
# "own text" and why. JOBS (default: the cores) translation units are read at a time;
# of those the build has compiled, only those that include the framework (from its
# dependency record) are read.
set -euo pipefail
source "$(dirname "$0")/env.sh"
cd "$ROOT"
BUILD="$(cd "${1:-$ROOT/build-asan}" && pwd)"
QUERY_TOOL="${QUERY_TOOL:-clang-query}"
WORK=$(mktemp -d)
trap '[ -n "${KEEP_WORK:-}" ] || rm -rf "$WORK"' EXIT

# The compile database of the framework-including translation units of our sources,
# in a form clang reads: only the options that decide what the code means are kept
# (macros, include folders, the language), and a precompiled header's source is
# included as text (GCC's .gch is not clang's; a clang one does not help either:
# the matcher walks every declaration it holds).
python3 - "$ROOT" "$BUILD" "$WORK" <<'EOF'
import json, os, re, shlex, subprocess, sys

root, build, work = sys.argv[1:4]
ours = ("jucenorvaklib/", "wrapperlib/", "aax/", "tools/")

def sources(entry):
    f = os.path.normpath(os.path.join(entry["directory"], entry["file"]))
    if re.search(r"/Unity/unity_\d+_cxx\.cxx$", f):
        with open(f) as unity:
            return [m.group(1) for m in re.finditer(r'#include "([^"]+)"', unity.read())]
    return [f]

# Objects whose recorded dependencies name a framework header.
deps = subprocess.run(["ninja", "-C", build, "-t", "deps"], capture_output=True, text=True, check=True).stdout
recorded, with_juce, current = set(), set(), None
for line in deps.splitlines():
    if line and not line[0].isspace():
        current = line.split(":")[0]
        recorded.add(current)
    elif current and "/usr/share/juce/modules/" in line:
        with_juce.add(current)

units, seen = [], set()
for entry in json.load(open(os.path.join(build, "compile_commands.json"))):
    files = [os.path.relpath(f, root) for f in sources(entry)]
    if not any(f.startswith(ours) for f in files) or entry["file"].endswith("cmake_pch.hxx.cxx"):
        continue
    args = shlex.split(entry["command"])
    out = args[args.index("-o") + 1]
    # GCC records no header of a precompiled one: a unit built with one that holds
    # the framework is read whatever its record says.
    pch = [args[i + 1] for i, a in enumerate(args[:-1]) if a == "-include" and args[i + 1].endswith("cmake_pch.hxx")]
    pch_juce = any("juce_" in open(h).read() for h in pch)
    if (out in recorded and out not in with_juce and not pch_juce) or entry["file"] in seen:
        continue
    seen.add(entry["file"])
    kept, i = [], 1
    while i < len(args):
        a = args[i]
        if a == "-include" and args[i + 1].endswith("cmake_pch.hxx"):
            # The precompiled header's source, copied where no GCC .gch sits beside it.
            copy = os.path.join(work, "pch%d.hxx" % len(units))
            with open(args[i + 1]) as src, open(copy, "w") as dst:
                dst.write(src.read())
            kept += ["-include", copy]
            i += 1
        elif a in ("-I", "-isystem", "-include"):
            kept += args[i:i + 2]
            i += 1
        elif a.startswith(("-D", "-I", "-std=")):
            kept.append(a)
        i += 1
    units.append({"directory": entry["directory"], "file": entry["file"], "flags": kept})

json.dump([{"directory": u["directory"], "file": u["file"], "arguments": ["clang++"] + u["flags"] + ["-w", "-c", u["file"]]}
           for u in units], open(os.path.join(work, "compile_commands.json"), "w"))
with open(os.path.join(work, "units"), "w") as f:
    f.write("\n".join(u["file"] for u in units) + "\n")
EOF

# Every argument given to a framework parameter that is a char pointer, a
# std::string or a std::string_view, unless it is fixed text (a string literal, a
# choice of two, a constant initialised with one) or a framework string's own
# bytes (toRawUTF8, toStdString: text checked before).
cat >"$WORK/text.query" <<'QUERY'
set output diag
set bind-root false
let stdText qualType(hasCanonicalType(hasDeclaration(namedDecl(hasAnyName("::std::basic_string", "::std::basic_string_view")))))
let textParam parmVarDecl(anyOf(hasType(pointerType(pointee(isAnyCharacter()))), hasType(references(stdText)), hasType(stdText)))
let literal ignoringParenImpCasts(stringLiteral())
let fixed anyOf(literal, ignoringParenImpCasts(conditionalOperator(hasTrueExpression(literal), hasFalseExpression(literal))), ignoringImplicit(declRefExpr(to(varDecl(hasType(isConstQualified()), hasInitializer(ignoringImplicit(anyOf(literal, cxxConstructExpr(hasArgument(0, literal))))))))))
let frameworkText ignoringImplicit(cxxMemberCallExpr(callee(cxxMethodDecl(ofClass(hasName("::juce::String"))))))
match invocation(unless(isExpansionInSystemHeader()), hasDeclaration(functionDecl(matchesName("^::juce::"))), forEachArgumentWithParam(expr(unless(fixed), unless(frameworkText)).bind("text"), textParam))
QUERY

units=$(wc -l <"$WORK/units")
# Each translation unit on its own: a unit that does not parse fails the check.
xargs -a "$WORK/units" -P "$JOBS" -I{} sh -c \
  '"$0" -p "$1" -f "$1/text.query" "$2" >"$1/out.$(echo "$2" | md5sum | cut -c1-12)" 2>&1 || echo "$2" >>"$1/failed"' \
  "$QUERY_TOOL" "$WORK" {}
if [ -s "$WORK/failed" ]; then
  echo "juce text: these translation units could not be read:"
  cat "$WORK/failed"
  for f in $(cat "$WORK/failed"); do grep -m5 "error:" "$WORK/out.$(echo "$f" | md5sum | cut -c1-12)" || true; done
  exit 1
fi

# One line per place (a header is seen from many units), those marked "own text" left out.
bad=0
while IFS=: read -r file line col; do
  case "$file" in "$ROOT"/jucenorvaklib/Skin/JuceText.cpp) continue ;; esac
  text=$(sed -n "${line}p" "$file")
  above=$(sed -n "$((line > 1 ? line - 1 : 1))p" "$file")
  if [[ "$text" == *"// own text"* || "$above" =~ ^[[:space:]]*//.*"own text" ]]; then continue; fi
  echo "${file#"$ROOT"/}:$line:$col: ${text#"${text%%[![:space:]]*}"}"
  bad=1
done < <(cat "$WORK"/out.* | sed -n 's/^\(.*\):\([0-9]*\):\([0-9]*\): note: "text" binds here$/\1:\2:\3/p' | sort -u -t: -k1,1 -k2,2n -k3,3n)
if [ "$bad" -ne 0 ]; then
  echo "juce text: text becomes a juce::String through ToJuceString (Skin/JuceText.h) only;" \
    "the framework reads a std::string or char pointer as UTF-8 unchecked (mark the code's own fixed text \"// own text\")"
  exit 1
fi
echo "juce text: $units translation units, every framework string made from outside text through ToJuceString"
