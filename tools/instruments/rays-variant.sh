#!/bin/sh
# Writes a bank description heard through fixed cabinet rays instead of the
# soundboard's impulses: the impulse items give way to two rays per
# microphone, and every key reaches the first microphone 2 ms and the others
# 2.5 ms after its strike. The board's diffuser times go with the board: the
# rays' strings pass the diffuser at its own times.
# usage: rays-variant.sh IN.txt OUT.txt
set -e
awk '
/^keyPositions = / {
    print
    first = "keyDelaysFirstMic ="; others = "keyDelaysOtherMics ="
    for (i = 3; i <= NF; ++i) { first = first " 0.002"; others = others " 0.0025" }
    print first; print others
    next
}
/^cabinetStringDiffuserTimes\[0\] = / { next }
/^cabinetImpulseItems\[0\] = / {
    print "cabinetFixedDelaysFirst[0] = 0.0031 0.0047"
    print "cabinetFixedDelaysOthers[0] = 0.0036 0.0053"
    print "cabinetFixedFeedbacks[0] = 0.2 0.2"
    print "cabinetFixedGains[0] = 0.3 0.2"
    next
}
{ print }' "$1" > "$2"
