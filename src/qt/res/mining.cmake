# The preloader that turns on the timeline while the node synchronises: a ring
# of dots fading round the circle, drawn for this project.
tovaline_render_svg(icons/preloader.svg icons/preloader.png 64 64)
