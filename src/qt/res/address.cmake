# The address book's and the signing dialog's own icon, drawn for this
# project (the others they use come with the main window's resources).
tovaline_render_svg(icons/editcopy.svg icons/editcopy.png 32 32)
