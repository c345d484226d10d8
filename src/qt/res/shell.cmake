# Fonts embedded from the build machine's packages (fonts-open-sans,
# fonts-league-spartan), so the program draws the same text everywhere.
foreach(font OpenSans-Regular OpenSans-Semibold OpenSans-Bold OpenSans-Light)
  find_file(TOVALINE_FONT_${font} ${font}.ttf PATHS /usr/share/fonts/truetype/open-sans REQUIRED NO_DEFAULT_PATH)
endforeach()
foreach(font LeagueSpartan-Regular LeagueSpartan-Bold)
  find_file(TOVALINE_FONT_${font} ${font}.otf PATHS /usr/share/fonts/opentype/league-spartan REQUIRED NO_DEFAULT_PATH)
endforeach()

# Splash images and the side bar and tool bar icons, drawn for this project.
tovaline_render_svg(images/splash.svg images/splash.png 400 260)
tovaline_render_svg(images/splash-testnet.svg images/splash-testnet.png 400 240)
foreach(icon timeline wallet mining)
  tovaline_render_svg(icons/sidebar-${icon}.svg icons/sidebar-${icon}.png 20 20)
endforeach()
foreach(icon send receive history address-book tx-mined)
  tovaline_render_svg(icons/${icon}.svg icons/${icon}.png 16 16)
endforeach()
