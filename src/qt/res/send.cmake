# Icons of the send page and its recipient rows, drawn for this project.
foreach(icon add editpaste)
  tovaline_render_svg(icons/${icon}.svg send/${icon}.png 32 32)
endforeach()
