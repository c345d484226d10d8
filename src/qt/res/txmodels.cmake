# Status, kind and lock icons of the transaction list and the dialogs,
# drawn for this project.
foreach(icon transaction-0 transaction-1 transaction-2 transaction-3 transaction-4 transaction-5
             transaction-confirmed tx-input tx-output tx-inout lock-closed lock-open)
  tovaline_render_svg(icons/${icon}.svg icons/${icon}.png 32 32)
endforeach()
