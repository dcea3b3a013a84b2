# The table's test compares it with the folder that it was made from.
get_target_property(page_dist vantorel_page_table VANTOREL_PAGE_DIST)
target_compile_definitions(page_embedded_assets_test PRIVATE VANTOREL_PAGE_DIST="${page_dist}")
