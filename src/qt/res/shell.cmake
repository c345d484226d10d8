# Fonts embedded from the build machine's packages (fonts-open-sans,
# fonts-league-spartan), so the program draws the same text everywhere.
foreach(font OpenSans-Regular OpenSans-Semibold OpenSans-Bold OpenSans-Light)
  find_file(TOVALINE_FONT_${font} ${font}.ttf PATHS /usr/share/fonts/truetype/open-sans REQUIRED NO_DEFAULT_PATH)
endforeach()
foreach(font LeagueSpartan-Regular LeagueSpartan-Bold)
  find_file(TOVALINE_FONT_${font} ${font}.otf PATHS /usr/share/fonts/opentype/league-spartan REQUIRED NO_DEFAULT_PATH)
endforeach()
