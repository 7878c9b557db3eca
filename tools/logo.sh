# The logo's mark, sourced by the scripts that draw it (tools/draw-assets.sh, packaging/draw-icon.sh): the oven
# mouth (a brick arch) with a flame inside, as ImageMagick draw primitives on the 72 x 84 units it spans from the
# origin. A script puts its own "scale" (and "translate") before it.
LOGO_MARK="
        fill '#3a2a22' stroke '#e8731c' stroke-width 3
        path 'M 6,78 L 6,38 A 30,30 0 0 1 66,38 L 66,78 Z'
        fill '#120d0b' stroke none
        path 'M 14,78 L 14,40 A 22,22 0 0 1 58,40 L 58,78 Z'
        fill '#e8731c'
        path 'M 36,76 C 20,74 16,60 22,50 C 25,56 28,57 29,54 C 27,44 33,34 40,28 C 39,38 46,42 48,50 C 50,47 51,44 50,40 C 57,48 58,62 52,70 C 49,74 43,76 36,76 Z'
        fill '#ffc12b'
        path 'M 36,76 C 28,75 26,67 29,61 C 31,64 33,64 34,62 C 33,56 37,50 41,47 C 41,53 45,56 46,61 C 48,67 44,75 36,76 Z'
        fill '#fff3c4'
        path 'M 36,76 C 33,75 32,71 34,68 C 35,69 36,69 37,67 C 37,65 38,63 39,62 C 40,65 42,67 41,71 C 40,74 38,76 36,76 Z'
        fill '#e8731c' stroke none
        roundrectangle 3,78 69,83 2,2"
