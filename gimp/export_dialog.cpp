// The export dialog (GTK 2 through gimpui): the form, and the header length
// where the form can be standard. The same choices are the procedure's
// parameters.
#include "gem_gimp.h"

#include <libgimp/gimpui.h>

namespace gemgimp {

namespace {

// One Widgets lives on ExportDialog's stack and FormToggled gets its address, so the dialog must
// be gone before ExportDialog returns. header stays null until the second radio group is built.
struct Widgets {
  ExportChoices* choices;
  GtkWidget* header = nullptr; // the header length's frame
};

// The header length matters where the file may be standard.
void UpdateHeader(Widgets* w) {
  // Automatic counts as possibly standard, since the layout is settled only in PlanExport. Greying
  // out the frame leaves the chosen length as it is.
  const FormChoice f = w->choices->form;
  gtk_widget_set_sensitive(w->header, f == FormChoice::Automatic || f == FormChoice::BlackWhite ||
                                          f == FormChoice::Standard16);
}

void FormToggled(GtkWidget* button, gpointer data) {
  auto* w = static_cast<Widgets*>(data);
  // A change of radio button toggles two of them, the one released and the one pressed; only the
  // active one carries the new form.
  if (!gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(button))) return;
  w->choices->form = static_cast<FormChoice>(
      GPOINTER_TO_INT(g_object_get_data(G_OBJECT(button), "gimp-item-data")));
  // A toggle that comes before the header frame exists only records the form.
  if (w->header) UpdateHeader(w);
}

} // namespace

bool ExportDialog(ExportChoices* choices) {
  GtkWidget* dialog = gimp_export_dialog_new("GEM IMG", PluginBinary, SaveProcedure);
  GtkWidget* box = gtk_vbox_new(FALSE, 12);
  gtk_container_set_border_width(GTK_CONTAINER(box), 12);
  gtk_box_pack_start(GTK_BOX(gimp_export_dialog_get_content_area(dialog)), box, TRUE, TRUE, 0);

  Widgets w{choices};
  GtkWidget* form = gimp_int_radio_group_new(
      TRUE, "Form", G_CALLBACK(FormToggled), &w, static_cast<gint>(choices->form),
      "_Automatic (the most widely read form that keeps every colour)",
      static_cast<gint>(FormChoice::Automatic), nullptr, "_Black and white",
      static_cast<gint>(FormChoice::BlackWhite), nullptr, "_Standard 16 colours",
      static_cast<gint>(FormChoice::Standard16), nullptr, "_XIMG with the picture's own palette",
      static_cast<gint>(FormChoice::Ximg), nullptr, "XIMG _true colour (24 planes)",
      static_cast<gint>(FormChoice::Ximg24), nullptr, nullptr);
  gtk_box_pack_start(GTK_BOX(box), form, FALSE, FALSE, 0);

  // A working copy: 0 becomes 8 so that one of the two buttons matches, and choices gets the
  // length only on OK. The form, by contrast, goes into choices at each click.
  gint header = choices->headerWords ? choices->headerWords : DefaultHeaderWords;
  w.header = gimp_int_radio_group_new(
      TRUE, "Header length of standard files", G_CALLBACK(gimp_radio_button_update), &header,
      header, "_8 words (read by every program)", 8, nullptr,
      "_9 words (the Windows plug-in's own; FFmpeg does not read it)", 9, nullptr, nullptr);
  gtk_box_pack_start(GTK_BOX(box), w.header, FALSE, FALSE, 0);
  // Sets the frame's first state, since a remembered form such as Ximg must grey it out without
  // any click.
  UpdateHeader(&w);

  gtk_widget_show_all(dialog);
  const bool ok = gimp_dialog_run(GIMP_DIALOG(dialog)) == GTK_RESPONSE_OK;
  gtk_widget_destroy(dialog);
  if (ok) choices->headerWords = header;
  return ok;
}

} // namespace gemgimp
